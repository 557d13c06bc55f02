const bars: Readonly<Record<string, number>> = {
  off: 0,
  manual: 0,
  low: 1,
  medium: 2,
  high: 3,
  max: 3,
};

/** Lit bars for a reasoning or autonomy level; an unknown level lights none. */
export function levelBars(level: string): number {
  return Object.hasOwn(bars, level) ? bars[level] : 0;
}

export function LevelMeter({ filled, total = 3 }: { filled: number; total?: number }) {
  return (
    <span className="level-meter" aria-hidden="true">
      {Array.from({ length: total }, (_, i) => (
        <span key={i} className={i < filled ? "level-bar filled" : "level-bar"} />
      ))}
    </span>
  );
}
