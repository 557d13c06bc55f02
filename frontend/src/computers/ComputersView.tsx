// The computers view: the machines the agent can work on, and the registry of SSH hosts.
// Everything it changes goes through its handlers; its own state is the two forms and the
// host under test, all dropped when the view is left.
import {
  Cloud,
  Copy,
  Cpu,
  HardDrive,
  Monitor,
  Play,
  PlugZap,
  Plus,
  Power,
  Save,
  Server,
  Terminal,
  Trash2,
  Wifi,
  WifiOff,
  X,
} from "lucide-react";
import { useRef, useState, type Dispatch, type KeyboardEvent, type ReactNode, type SetStateAction } from "react";
import { writeClipboard } from "../native/clipboard";
import type { Computer, SshAuthType, SshHost } from "../model/types";
import type { SystemStatsInfo } from "../native/records";
import { cardFigures, memoryText } from "./figures";
import {
  canRegister,
  emptyHostForm,
  hostCardLine,
  hostFieldsFromForm,
  hostFormAfterRegister,
  portTextProblem,
  type HostFormValues,
} from "./hostForm";
import { byoRegisterCommand } from "./machines";
import "./computers.css";

export interface ComputersViewProps {
  computers: Computer[];
  localStats: SystemStatsInfo | null;
  sshHosts?: SshHost[];
  onAddSshHost: (fields: Omit<SshHost, "id">) => void;
  onRemoveSshHost: (id: string) => void;
  onTestSshHost: (host: SshHost) => Promise<string>;
  onTogglePower: (id: string) => void;
  onCheckpoint: (id: string) => void;
  onProvisionCloud: (name: string, region: string) => void;
  onNotify: (title: string, description?: string) => void;
  /** The outcome of a connection test (the controller's toast). */
  onTestResult: (title: string, description: string, variant: "success" | "warning") => void;
}

const regions = [
  ["us-west-2", "us-west-2 (Oregon)"],
  ["us-east-1", "us-east-1 (Virginia)"],
  ["eu-central-1", "eu-central-1 (Frankfurt)"],
] as const;

/** A native rejection is its own text; an error raised in the page reads "Error: " + message. */
function failureText(error: unknown): string {
  return error instanceof Error ? `Error: ${error.message}` : String(error);
}

export function ComputersView(props: ComputersViewProps) {
  const { computers, localStats, sshHosts = [] } = props;
  const [provisionOpen, setProvisionOpen] = useState(false);
  const [sshFormOpen, setSshFormOpen] = useState(false);
  const [machineName, setMachineName] = useState("staging-worker-02");
  const [region, setRegion] = useState("us-west-2");
  const [form, setForm] = useState<HostFormValues>(emptyHostForm);
  const [hostUnderTest, setHostUnderTest] = useState<string | null>(null);

  const copyByo = () => {
    writeClipboard(byoRegisterCommand);
    props.onNotify("Copied BYO registration command", byoRegisterCommand);
  };

  const createMachine = () => {
    const name = machineName.trim();
    if (!name) return;
    props.onProvisionCloud(name, region);
    setProvisionOpen(false);
  };

  const register = () => {
    const fields = hostFieldsFromForm(form);
    if (!fields) return;
    props.onAddSshHost(fields);
    setForm(hostFormAfterRegister(form));
    setSshFormOpen(false);
    props.onNotify("SSH host registered", `${fields.user}@${fields.host} — test the connection to verify`);
  };

  const testHost = async (host: SshHost) => {
    setHostUnderTest(host.id);
    try {
      const message = await props.onTestSshHost(host);
      props.onTestResult("SSH connection verified", message, "success");
    } catch (error) {
      props.onTestResult("SSH connection failed", failureText(error), "warning");
    }
    setHostUnderTest(null);
  };

  return (
    <div className="computers-page">
      <div className="computers-column">
        <header className="computers-header">
          <div>
            <h1 className="computers-title">Frim Computers &amp; Nodes</h1>
            <p className="computers-lead">
              Persistent machines and servers where your Frim Agents run services, builds, and checkpoints.
            </p>
          </div>
          <div className="computers-header-actions">
            <button type="button" className="btn-secondary" onClick={copyByo}>
              <Copy size={13} /> Copy BYO Command
            </button>
            <button
              type="button"
              className="btn-secondary"
              title="Register an SSH host the agent can execute on"
              onClick={() => setSshFormOpen((o) => !o)}
            >
              <Server size={13} /> SSH Server
            </button>
            <button type="button" className="btn-primary" onClick={() => setProvisionOpen((o) => !o)}>
              <Plus size={13} /> Provision Cloud Computer
            </button>
          </div>
        </header>

        {provisionOpen && (
          <section className="computers-panel computers-provision" aria-label="Provision Cloud Computer">
            <Field label="Machine Name">
              <input className="frim-input" value={machineName} onChange={(e) => setMachineName(e.target.value)} />
            </Field>
            <Field label="Region">
              <select className="frim-input" value={region} onChange={(e) => setRegion(e.target.value)}>
                {regions.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </Field>
            <button type="button" className="btn-primary computers-provision-create" onClick={createMachine}>
              Create Machine
            </button>
          </section>
        )}

        {sshFormOpen && (
          <SshHostForm form={form} onChange={setForm} onClose={() => setSshFormOpen(false)} onRegister={register} />
        )}

        {computers.map((computer) => (
          <ComputerCard
            key={computer.id}
            computer={computer}
            stats={localStats}
            onCheckpoint={() => props.onCheckpoint(computer.id)}
            onTogglePower={() => props.onTogglePower(computer.id)}
          />
        ))}

        <section className="computers-hosts" aria-label="SSH Servers">
          <div className="computers-hosts-heading">
            <PlugZap size={14} className="computers-accent" />
            <span className="computers-hosts-title">SSH Servers</span>
            <span className="computers-hosts-hint">— select one as the run target when creating a session</span>
            <span className="computers-hosts-count">{sshHosts.length} registered</span>
          </div>
          {sshHosts.length === 0 ? (
            <div className="computers-hosts-empty">
              No SSH hosts yet. Register a server to let Frim Agent run commands, edit files, and inspect git remotes
              over SSH.
            </div>
          ) : (
            sshHosts.map((host) => (
              <div key={host.id} className="ssh-host-card" data-host-id={host.id}>
                <Server size={16} className="computers-accent" />
                <div className="ssh-host-main">
                  <div className="ssh-host-name-row">
                    <span className="ssh-host-name">{host.name}</span>
                    <span className="ssh-host-badge">ssh · {host.authType.toUpperCase()}</span>
                  </div>
                  <div className="ssh-host-line">{hostCardLine(host)}</div>
                </div>
                <button
                  type="button"
                  className="btn-secondary ssh-host-test"
                  disabled={hostUnderTest === host.id}
                  onClick={() => void testHost(host)}
                >
                  {hostUnderTest === host.id ? (
                    <>
                      <WifiOff size={13} /> Testing…
                    </>
                  ) : (
                    <>
                      <Wifi size={13} /> Test Connection
                    </>
                  )}
                </button>
                <button
                  type="button"
                  className="icon-btn"
                  title="Remove SSH host"
                  aria-label={`Remove ${host.name}`}
                  onClick={() => props.onRemoveSshHost(host.id)}
                >
                  <Trash2 size={14} />
                </button>
              </div>
            ))
          )}
        </section>
      </div>
    </div>
  );
}

function Field({ label, wide, children }: { label: string; wide?: boolean; children: ReactNode }) {
  return (
    <label className={wide ? "computers-field computers-field-wide" : "computers-field"}>
      <span className="computers-field-label">{label}</span>
      {children}
    </label>
  );
}

function SshHostForm({
  form,
  onChange,
  onClose,
  onRegister,
}: {
  form: HostFormValues;
  onChange: Dispatch<SetStateAction<HostFormValues>>;
  onClose: () => void;
  onRegister: () => void;
}) {
  const section = useRef<HTMLElement>(null);
  // The engine hands the page one key at a time, each once the one before is handled, but a
  // click at once: the last keys typed just before a click on the next field can reach the page
  // after the click has moved focus there. Their time (the input event's own) says they were
  // typed before the click, so they go to the field that had focus then.
  const lastPress = useRef<{ at: number; from: string | null }>({ at: -Infinity, from: null });
  const onMouseDown = (event: { timeStamp: number }) => {
    const focused = document.activeElement;
    const from = focused instanceof HTMLInputElement ? (focused.dataset.field ?? null) : null;
    lastPress.current = { at: event.timeStamp, from };
  };
  const onKeyDown = (key: keyof HostFormValues) => (event: KeyboardEvent<HTMLInputElement>) => {
    const { at, from } = lastPress.current;
    const printable = event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
    if (!printable || from === null || from === key || event.timeStamp >= at) return;
    const typedIn = section.current?.querySelector<HTMLInputElement>(`input[data-field="${from}"]`);
    if (!typedIn) return;
    event.preventDefault();
    const value = typedIn.value + event.key;
    onChange((current) => ({ ...current, [from]: value }));
  };
  const text = (key: keyof HostFormValues, placeholder: string, className = "frim-input") => (
    <input
      className={className}
      placeholder={placeholder}
      data-field={key}
      value={form[key]}
      onMouseDown={onMouseDown}
      onKeyDown={onKeyDown(key)}
      onChange={(e) => {
        const value = e.target.value;
        onChange((current) => ({ ...current, [key]: value }));
      }}
    />
  );
  const portProblem = portTextProblem(form.portText);
  return (
    <section ref={section} className="computers-panel ssh-form" aria-label="Register SSH Host">
      <div className="ssh-form-head">
        <Terminal size={14} className="computers-accent" />
        <span className="ssh-form-title">Register SSH Host</span>
        <button type="button" className="icon-btn" aria-label="Close" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="ssh-form-grid">
        <Field label="Display Name">{text("displayName", "build-server")}</Field>
        <Field label="Host / IP">{text("host", "192.168.1.40")}</Field>
        <Field label="Port">{text("portText", "22")}</Field>
        <Field label="User">{text("user", "deploy")}</Field>
        <Field label="Auth Method">
          <select
            className="frim-input"
            value={form.authMethod}
            onMouseDown={onMouseDown}
            onChange={(e) => {
              const authMethod = e.target.value as SshAuthType;
              onChange((current) => ({ ...current, authMethod }));
            }}
          >
            <option value="key">SSH private key</option>
            <option value="password">Password</option>
          </select>
        </Field>
        <Field label="Remote Workspace">{text("remoteWorkspace", "/home/deploy/project")}</Field>
        {form.authMethod === "key" && (
          <Field label="Private Key Path (on this machine)" wide>
            {text("keyPath", "~/.ssh/id_ed25519", "frim-input ssh-form-mono")}
          </Field>
        )}
      </div>
      {portProblem && (
        <div className="ssh-form-problem" role="alert">
          {portProblem}
        </div>
      )}
      <div className="ssh-form-actions">
        <button type="button" className="btn-secondary" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn-primary" disabled={!canRegister(form)} onClick={onRegister}>
          Register Host
        </button>
      </div>
    </section>
  );
}

const kindIcon = { cloud: Cloud, byo: Server, local: Monitor } as const;

function ComputerCard({
  computer,
  stats,
  onCheckpoint,
  onTogglePower,
}: {
  computer: Computer;
  stats: SystemStatsInfo | null;
  onCheckpoint: () => void;
  onTogglePower: () => void;
}) {
  const running = computer.status === "running";
  const local = computer.kind === "local";
  const figures = cardFigures(computer, stats);
  const Icon = kindIcon[computer.kind] ?? Server;
  return (
    <article className="computer-card" data-computer-id={computer.id} data-status={computer.status}>
      <div className="computer-card-head">
        <div className={running ? "computer-icon running" : "computer-icon"}>
          <Icon size={16} />
        </div>
        <div className="computer-card-names">
          <div className="computer-name-row">
            <span className="computer-name">{computer.name}</span>
            <span className={running ? "computer-status running" : "computer-status"}>
              {computer.status.toUpperCase()}
            </span>
          </div>
          <div className="computer-sub">
            {computer.os} · {computer.region}
          </div>
        </div>
        <div className="computer-actions">
          <button type="button" className="btn-secondary" disabled={!running} onClick={onCheckpoint}>
            <Save size={13} /> Checkpoint
          </button>
          {!local &&
            (running ? (
              <button type="button" className="btn-secondary" onClick={onTogglePower}>
                <Power size={13} /> Sleep
              </button>
            ) : (
              <button type="button" className="btn-primary" onClick={onTogglePower}>
                <Play size={13} /> Wake
              </button>
            ))}
        </div>
      </div>
      <dl className="computer-figures">
        <Figure label="Hardware" icon={<Cpu size={12} />} value={computer.specs} />
        <Figure label="CPU Load" value={`${figures.cpu}%`} />
        <Figure label="Memory" icon={<HardDrive size={12} />} value={memoryText(figures)} />
        <Figure label="Checkpoint" value={figures.checkpoint} />
      </dl>
    </article>
  );
}

function Figure({ label, icon, value }: { label: string; icon?: ReactNode; value: string }) {
  return (
    <div className="computer-figure">
      <dt>
        {icon}
        {label}
      </dt>
      <dd>{value}</dd>
    </div>
  );
}
