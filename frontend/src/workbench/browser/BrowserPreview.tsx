import type { DesignComment, ToastVariant } from "../../model/types";

export interface BrowserPreviewProps {
  designComments: DesignComment[];
  onAddDesignComment: (elementId: string, elementLabel: string, xPercent: number, yPercent: number, text: string) => void;
  onNotify: (title: string, description?: string, variant?: ToastVariant) => void;
}

/** Stands in for the browser preview until that view is built. */
export function BrowserPreview(_props: BrowserPreviewProps) {
  return (
    <div data-view-slot="Browser preview" aria-label="Browser preview" style={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 12, color: "var(--text-tertiary)" }}>
      Browser preview
    </div>
  );
}
