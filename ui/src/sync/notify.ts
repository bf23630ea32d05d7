// Turning the mentions that deserve a nudge into one desktop notification.
import type { Mention } from '../store/types';
import { isPermissionGranted, requestPermission, sendNotification } from './notificationPlugin';

export function notificationTitle(count: number): string {
  return count === 1 ? '1 new thing needs you' : `${count} new things need you`;
}

export function notificationBody(mentions: readonly Mention[]): string {
  const [only] = mentions;
  return mentions.length === 1 && only
    ? `${only.contextTitle} \u00b7 ${only.author}`
    : "Open Pellora to see what's new.";
}

// Without permission nothing is shown and nothing is reported; a failed check or request is
// passed on to the caller.
export async function notifyNewMentions(mentions: readonly Mention[]): Promise<void> {
  if (mentions.length === 0) return;
  let granted = await isPermissionGranted();
  if (!granted) granted = (await requestPermission()) === 'granted';
  if (!granted) return;
  sendNotification({ title: notificationTitle(mentions.length), body: notificationBody(mentions) });
}
