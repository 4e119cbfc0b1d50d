// Where the front end reports what goes wrong: the console in the page, a recorder in tests.

export interface Logger {
  error(text: string, error?: unknown): void;
  warn(text: string, error?: unknown): void;
  debug(text: string, detail?: unknown): void;
}

export const consoleLogger: Logger = {
  error: (text, error) => console.error(text, error),
  warn: (text, error) => console.warn(text, error),
  debug: (text, detail) => console.debug(text, detail),
};

/** The message of a thrown value, for a banner. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}
