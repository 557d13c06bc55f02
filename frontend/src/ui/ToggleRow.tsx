import type { ReactNode } from "react";

export interface ToggleRowProps {
  label: ReactNode;
  description?: ReactNode;
  checked: boolean;
  onToggle: () => void;
  disabled?: boolean;
}

/** A labelled row with the style sheet's switch ("frim-switch", "on" while checked) at its end. */
export function ToggleRow({ label, description, checked, onToggle, disabled }: ToggleRowProps) {
  return (
    <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 12, padding: "8px 0" }}>
      <div style={{ display: "flex", flexDirection: "column", gap: 2, minWidth: 0 }}>
        <span style={{ fontSize: 12.5, color: "var(--text-primary)" }}>{label}</span>
        {description && <span style={{ fontSize: 11, color: "var(--text-tertiary)" }}>{description}</span>}
      </div>
      <Switch
        checked={checked}
        onToggle={onToggle}
        disabled={disabled}
        label={typeof label === "string" ? label : undefined}
      />
    </div>
  );
}

export function Switch({
  checked,
  onToggle,
  disabled,
  label,
}: {
  checked: boolean;
  onToggle: () => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={checked ? "frim-switch on" : "frim-switch"}
      onClick={onToggle}
    >
      <span className="frim-switch-thumb" />
    </button>
  );
}
