// The session menu opens at the pointer, moved in from the right and bottom edges far enough
// that the whole menu stays on screen.
export const menuInsetX = 210;
export const menuInsetY = 230;

export function menuPosition(
  x: number,
  y: number,
  viewportWidth: number,
  viewportHeight: number,
): { left: number; top: number } {
  return { left: Math.min(x, viewportWidth - menuInsetX), top: Math.min(y, viewportHeight - menuInsetY) };
}
