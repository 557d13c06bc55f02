// The autonomy pill and its pop-over: the levels, each with what it lets the agent do.
import { enforcedAutonomy } from "../../agent/tools/display";
import { autonomyLevels } from "../../model/defaults";
import type { AutonomyLevel } from "../../model/types";
import { Popover, PopoverAnchor, popoverButton, type PopoverSwitch } from "../../ui";
import { LevelMeter, levelBars } from "../LevelMeter";
import { CheckMark, itemMain, pillClass } from "./parts";

export const autonomyRows: readonly { level: AutonomyLevel; title: string; description: string }[] = [
  { level: "manual", title: "Manual", description: "Ask approval for every edit & command" },
  { level: "low", title: "Auto · Low", description: "Safe reads & local file edits only" },
  { level: "medium", title: "Auto · Medium", description: "Run builds, tests, and safe CLI tools" },
  { level: "high", title: "Auto · High", description: "Full autonomous execution with rollback" },
];

export function AutonomyPopover({
  pop,
  autonomy: stored,
  onSelectAutonomy,
}: {
  pop: PopoverSwitch;
  autonomy: AutonomyLevel;
  onSelectAutonomy: (level: AutonomyLevel) => void;
}) {
  // a stored level the gate does not know is enforced as "manual", and reads as what it is
  const autonomy = enforcedAutonomy(stored);
  return (
    <PopoverAnchor>
      <button type="button" className={pillClass(pop.open)} {...popoverButton(pop, "Autonomy Level (Ctrl+L)")}>
        {autonomy === "manual" ? "Manual" : "Auto"}
        <LevelMeter filled={levelBars(autonomy)} />
      </button>
      {pop.open && (
        <Popover
          width={240}
          title="Autonomy Level (Ctrl+L)"
          label="Autonomy Level"
          onClose={pop.close}
          onMouseLeave={pop.close}
        >
          {autonomyRows
            .filter((row) => autonomyLevels.includes(row.level))
            .map((row) => (
              <button
                key={row.level}
                type="button"
                className={row.level === autonomy ? "popover-item selected" : "popover-item"}
                onClick={() => {
                  onSelectAutonomy(row.level);
                  pop.close();
                }}
              >
                <span style={itemMain}>
                  <span>{row.title}</span>
                  <span className="popover-item-sub">{row.description}</span>
                </span>
                <CheckMark on={row.level === autonomy} />
              </button>
            ))}
        </Popover>
      )}
    </PopoverAnchor>
  );
}
