// Small type checks for reading JSON that comes from outside: service replies and stored records.

export type JsonRecord = Record<string, unknown>;

export function isRecord(value: unknown): value is JsonRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The member as a record, or undefined when the value or the member is not one.
export function recordAt(value: unknown, key: string): JsonRecord | undefined {
  if (!isRecord(value)) return undefined;
  const member = value[key];
  return isRecord(member) ? member : undefined;
}

// The member as a text, or undefined when it is absent or not a text.
export function textAt(value: unknown, key: string): string | undefined {
  if (!isRecord(value)) return undefined;
  const member = value[key];
  return typeof member === 'string' ? member : undefined;
}

// The member as a text with something in it: an empty text counts as absent.
export function filledTextAt(value: unknown, key: string): string | undefined {
  const text = textAt(value, key);
  return text ? text : undefined;
}
