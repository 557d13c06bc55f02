// The panes' widths: where they start and how far the sashes may take them.
export const sidebarLimits = { min: 200, max: 360 } as const;
export const workbenchLimits = { min: 340, max: 740 } as const;
