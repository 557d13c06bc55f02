// The model pill and its pop-over: the models to pick from and the reasoning effort.
import { reasoningLevels } from "../../model/defaults";
import type { ModelEntry, ReasoningLevel } from "../../model/types";
import { Popover, PopoverAnchor, popoverButton, SparkIcon, type PopoverSwitch } from "../../ui";
import { LevelMeter, levelBars } from "../LevelMeter";
import { CheckMark, itemMain, pillClass } from "./parts";

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export interface ModelPopoverProps {
  pop: PopoverSwitch;
  models: readonly ModelEntry[];
  shownModel: ModelEntry | undefined;
  reasoning: ReasoningLevel;
  onSelectModel: (modelId: string) => void;
  onSelectReasoning: (level: ReasoningLevel) => void;
}

export function ModelPopover({
  pop,
  models,
  shownModel,
  reasoning,
  onSelectModel,
  onSelectReasoning,
}: ModelPopoverProps) {
  return (
    <PopoverAnchor>
      <button
        type="button"
        className={pillClass(pop.open)}
        {...popoverButton(pop, "Model & Reasoning Level (Tab cycles reasoning)")}
      >
        <SparkIcon />
        {shownModel?.shortName ?? ""}
        <LevelMeter filled={levelBars(reasoning)} />
      </button>
      {pop.open && (
        <Popover width={256} title="Model" label="Model" onClose={pop.close} onMouseLeave={pop.close}>
          <div style={{ maxHeight: 260, overflowY: "auto" }}>
            {models.map((m) => (
              <button
                key={m.id}
                type="button"
                className={m.id === shownModel?.id ? "popover-item selected" : "popover-item"}
                onClick={() => onSelectModel(m.id)}
              >
                <span style={itemMain}>
                  <span>{m.name}</span>
                  <span className="popover-item-sub">
                    {m.provider} · {m.contextWindow}
                  </span>
                </span>
                <CheckMark on={m.id === shownModel?.id} />
              </button>
            ))}
          </div>
          <div className="popover-divider" />
          <div className="popover-section-label">Reasoning Effort (Tab)</div>
          <div style={{ display: "flex", gap: 4, padding: "2px 4px 4px" }}>
            {reasoningLevels.map((level) => (
              <button
                key={level}
                type="button"
                className={pillClass(level === reasoning)}
                style={{ flex: 1, justifyContent: "center", padding: 0 }}
                aria-pressed={level === reasoning}
                onClick={() => onSelectReasoning(level)}
              >
                {capitalised(level)}
              </button>
            ))}
          </div>
        </Popover>
      )}
    </PopoverAnchor>
  );
}
