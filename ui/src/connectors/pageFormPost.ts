// A form POST sent by the page itself rather than through the host's HTTP commands.
import { ConnectorError } from './errors';

// The fields go out in the order given; the host's form command keeps no order. The body is read
// as JSON; a body that is not JSON (an error page, nothing at all) gives undefined, so the caller
// sees a reply without any of the fields it looks for.
export async function postFormFromPage(
  url: string,
  fields: ReadonlyArray<[string, string]>,
): Promise<unknown> {
  let text: string;
  try {
    const response = await fetch(url, {
      method: 'POST',
      // Set by hand: a URLSearchParams body would add a charset parameter.
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams([...fields]).toString(),
    });
    text = await response.text();
  } catch {
    // The host's wording for the same failure, so callers read alike whichever way it was sent.
    throw new ConnectorError('unreachable', `error sending request for url (${url})`);
  }
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
