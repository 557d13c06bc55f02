// A failure as the user reads it. Native commands reject with their text, page code with Error
// objects; each form below shows a thrown text as it is and differs only in an Error's prefix.

/** Just the message. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** "Type: message": the transcript's form, which tells a page error's kind. */
export function errorTextForm(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

/** "Error: message", whatever the kind: the form of the workbench's and the settings' notes. */
export function errorNotice(error: unknown): string {
  if (error instanceof Error) return `Error: ${error.message}`;
  return String(error);
}
