import type { Skill } from "../../model/types";
import { SettingsToggleRow } from "../SettingsToggleRow";
import { TabHeading } from "./TabHeading";

export function SkillsTab({
  skills,
  onToggleSkill,
}: {
  skills: readonly Skill[];
  onToggleSkill: (id: string) => void;
}) {
  return (
    <div>
      <TabHeading
        title="Skills & Hooks"
        lead="Portable repository skills synchronized across Desktop, CLI, and Cloud Computers."
      />
      <div className="settings-block">
        {skills.map((skill) => (
          <SettingsToggleRow
            key={skill.id}
            title={`${skill.name} · ${skill.scope}`}
            description={skill.description}
            checked={skill.enabled}
            onChange={() => onToggleSkill(skill.id)}
          />
        ))}
      </div>
    </div>
  );
}
