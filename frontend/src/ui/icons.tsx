// The product mark and the few icons that are not from the lucide set. All are drawn in the
// current text colour and hidden from assistive technology.
import type { CSSProperties, ReactNode } from "react";

interface IconProps {
  size?: number;
  className?: string;
}

// A four-pointed star centred at (512, 512): slender points up and down at y 56.25 and 967.75,
// to the sides at x 92.5 and 931.5, and sides curving inwards so that they pass 126.8 units from
// the centre on the diagonals. Each side is one cubic whose control points sit on the two axes.
const starPath =
  "M512 56.25C512 424.82 611.26 512 931.5 512C611.26 512 512 599.18 512 967.75" +
  "C512 599.18 412.74 512 92.5 512C412.74 512 512 424.82 512 56.25Z";

export function AppLogo({ size = 16, color, className }: IconProps & { color?: string }) {
  const style: CSSProperties = { display: "inline-block", verticalAlign: "middle", flexShrink: 0 };
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 1024 1024"
      fill={color ?? "currentColor"}
      className={className}
      style={style}
      aria-hidden="true"
      focusable="false"
    >
      <path d={starPath} />
    </svg>
  );
}

function Glyph16({ size, className, children, strokeWidth }: IconProps & { children: ReactNode; strokeWidth: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      className={className}
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export function SidebarToggleIcon({ size = 15, className }: IconProps) {
  return (
    <Glyph16 size={size} className={className} strokeWidth={1.25}>
      <rect x={1.75} y={2.25} width={12.5} height={11.5} rx={2} />
      <line x1={6} y1={2.25} x2={6} y2={13.75} />
    </Glyph16>
  );
}

export function SessionFilterIcon({ size = 14, className }: IconProps) {
  return (
    <Glyph16 size={size} className={className} strokeWidth={1.25}>
      <g strokeLinecap="round">
        <line x1={2.5} y1={4.5} x2={13.5} y2={4.5} />
        <line x1={4.5} y1={8} x2={11.5} y2={8} />
        <line x1={6.5} y1={11.5} x2={9.5} y2={11.5} />
      </g>
    </Glyph16>
  );
}

export function SparkIcon({ size = 12, className }: IconProps) {
  return (
    <Glyph16 size={size} className={className} strokeWidth={1.35}>
      <g strokeLinecap="round">
        <line x1={8} y1={1.5} x2={8} y2={14.5} />
        <line x1={1.5} y1={8} x2={14.5} y2={8} />
        <line x1={3.4} y1={3.4} x2={12.6} y2={12.6} />
        <line x1={12.6} y1={3.4} x2={3.4} y2={12.6} />
      </g>
    </Glyph16>
  );
}

export function EditorLogoIcon({ size = 15, className }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="currentColor"
      className={className}
      aria-hidden="true"
      focusable="false"
    >
      <path
        fillRule="evenodd"
        d="M11.6 1.8H14.2V14.2H11.6L4.1 8.9 2.6 10.3 1.8 9.8V6.2L2.6 5.7 4.1 7.1ZM11.6 5.1 7.2 8 11.6 10.9Z"
      />
    </svg>
  );
}

function Glyph10({ children, strokeWidth = 1 }: { children: ReactNode; strokeWidth?: number }) {
  return (
    <svg
      width={10}
      height={10}
      viewBox="0 0 10 10"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export function MinimizeGlyph() {
  return (
    <Glyph10>
      <line x1={0.5} y1={5} x2={9.5} y2={5} />
    </Glyph10>
  );
}

export function MaximizeGlyph({ maximized }: { maximized: boolean }) {
  return (
    <Glyph10>
      {maximized ? (
        <>
          <rect x={0.75} y={2.5} width={6.5} height={6.5} />
          <polyline points="2.5,2.5 2.5,0.75 9.25,0.75 9.25,7.5 7.5,7.5" />
        </>
      ) : (
        <rect x={0.75} y={0.75} width={8.5} height={8.5} />
      )}
    </Glyph10>
  );
}

export function CloseGlyph() {
  return (
    <Glyph10 strokeWidth={1.1}>
      <line x1={1} y1={1} x2={9} y2={9} />
      <line x1={9} y1={1} x2={1} y2={9} />
    </Glyph10>
  );
}
