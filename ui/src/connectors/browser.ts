// Opening a page in the user's browser through the opener plug-in.
import { invokeCommand } from '../bridge/invoke';

// The connectors never name an application, so the page opens in the default browser.
export async function openUrl(url: string, withApp?: string): Promise<void> {
  await invokeCommand('plugin:opener|open_url', { url, with: withApp });
}
