// The line every Settings card shows when a preference could not be written.
export const PREFERENCE_NOT_SAVED = "Couldn't save that — try again.";
