// What a computer card shows: the local card's live statistics where they are known, each
// figure falling back on its own to the record's seed value.
import { formatUptime } from "../model/format";
import type { Computer } from "../model/types";
import type { SystemStatsInfo } from "../native/records";

export interface CardFigures {
  cpu: number;
  memUsed: number;
  memTotal: number;
  /** "Up 1d 1h", or the last checkpoint when the uptime is unknown. */
  checkpoint: string;
}

const known = (value: number | null | undefined): value is number =>
  typeof value === "number" && Number.isFinite(value);

export function cardFigures(computer: Computer, stats: SystemStatsInfo | null): CardFigures {
  const live = computer.kind === "local" && stats ? stats : {};
  const uptime = known(live.uptimeSecs) && live.uptimeSecs >= 0 ? formatUptime(live.uptimeSecs) : null;
  return {
    cpu: known(live.cpuPercent) ? Math.round(live.cpuPercent) : computer.cpuPercent,
    memUsed: known(live.memUsedGb) ? live.memUsedGb : computer.ramUsedGb,
    memTotal: known(live.memTotalGb) ? live.memTotalGb : computer.ramTotalGb,
    checkpoint: uptime ? `Up ${uptime}` : computer.lastCheckpoint,
  };
}

export const memoryText = (f: CardFigures) => `${f.memUsed.toFixed(1)} / ${f.memTotal.toFixed(0)} GB`;
