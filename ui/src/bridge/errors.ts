// The codes the host sends beside its error texts, from the one table the host is built from too.
import errorCodes from './error-codes.json';

// "store.busy", "http.timeout", …: each key of error-codes.json, whose value says when it is used.
export type ErrorCode = keyof typeof errorCodes;

export const ERROR_CODES = Object.keys(errorCodes) as ErrorCode[];

export function isErrorCode(value: unknown): value is ErrorCode {
  return typeof value === 'string' && Object.hasOwn(errorCodes, value);
}
