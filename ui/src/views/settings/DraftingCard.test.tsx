// The Reply drafting card over the real shell and a fake store and keyring: the switch, the
// server's address and model, the sentence on what is sent, and the key that is never shown.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createShell, ShellContext } from '../../actions';
import { checkBaseUrl, draftingDefaults } from '../../drafting';
import { describeFailure } from '../../errors/humanText';
import statements from '../../store/statements.json';
import { HostFailure } from '../../test-support/fakeBridge';
import { fakeStore, type FakeStoreOptions } from '../../test-support/fakeStore';
import { DraftingCard } from './DraftingCard';

vi.mock('../../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

const PRIVACY =
  'When you ask for a suggested reply, the message, the earlier messages of its thread that ' +
  'Pellora holds, and your name are sent to this address.';
const NOT_LOCAL = 'This address is not on this computer: the text leaves it.';
const UNENCRYPTED = 'It travels unencrypted (http), and so does the API key';
const KEY = 'sk-test-4f1e0c9a';

interface MountOptions extends FakeStoreOptions {
  // A key already in the keyring, saved for that origin (true: the server in effect; null: one
  // saved before keys were bound); `refuseKey` makes every change to it fail.
  keySaved?: boolean;
  keySavedFor?: string | null;
  refuseKey?: HostFailure;
}

// The card as Settings draws it once the stored preferences are read, over a keyring the test holds.
async function mount(options: MountOptions = {}) {
  let keySaved = options.keySaved ?? false;
  let savedFor =
    options.keySavedFor !== undefined
      ? options.keySavedFor
      : keySaved
        ? new URL(draftingDefaults().baseUrl).origin
        : null;
  const store = fakeStore({
    ...options,
    answer: (name, args) => {
      const answered = options.answer?.(name, args);
      if (answered !== undefined) return answered;
      if (name === 'drafting_key_present') return { present: keySaved, savedFor };
      if (name !== 'drafting_key_set') return undefined;
      if (options.refuseKey) return Promise.reject(options.refuseKey);
      keySaved = args.key !== null;
      savedFor = keySaved ? new URL(String(args.baseUrl)).origin : null;
      return null;
    },
  });
  const shell = createShell();
  await shell.actions.loadSettings();
  const save = vi.spyOn(shell.actions, 'savePreference');
  render(
    <ShellContext.Provider value={shell}>
      <DraftingCard />
    </ShellContext.Provider>,
  );
  await waitFor(() => expect(keyState()).not.toBe(''));
  return { store, save };
}

const card = () => document.querySelector<HTMLElement>('.drafting-card')!;
const toggle = () => screen.getByRole('switch', { name: 'Reply drafting' });
const field = (label: string) => screen.getByLabelText<HTMLInputElement>(label);
const keyState = () => document.querySelector('.drafting-key-state')?.textContent ?? '';
const keyElsewhere = () => document.querySelector('.drafting-key-elsewhere')?.textContent ?? null;
const cardError = () => document.querySelector('.settings-error')?.textContent ?? null;

// A field's text as the user leaves it: typed, then committed (blur or Enter).
function enter(input: HTMLInputElement, text: string): void {
  fireEvent.input(input, { target: { value: text } });
  fireEvent.change(input, { target: { value: text } });
}

describe('the switch', () => {
  it('is off by default and saves each change', async () => {
    const { store } = await mount();
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    expect(card().textContent).toContain('Suggested replies are off');
    fireEvent.click(toggle());
    expect(toggle().getAttribute('aria-checked')).toBe('true');
    expect(card().textContent).toContain(
      `Suggests replies with the model at ${new URL(draftingDefaults().baseUrl).host}`,
    );
    await waitFor(() => expect(store.preferences.get('draftingEnabled')).toBe('true'));
    fireEvent.click(toggle());
    await waitFor(() => expect(store.preferences.get('draftingEnabled')).toBe('false'));
  });

  it('asks for a model when it is on without one', async () => {
    await mount({ preferences: { draftingEnabled: 'true', draftingModel: '' } });
    expect(card().textContent).toContain('Enter the name of your model below');
  });

  it('goes back and says so when the write fails', async () => {
    await mount({
      answer: (_, args) =>
        args.query === statements.savePreference ? Promise.reject('disk I/O error') : undefined,
    });
    fireEvent.click(toggle());
    await waitFor(() => expect(cardError()).toBe("Couldn't save that — try again."));
    expect(toggle().getAttribute('aria-checked')).toBe('false');
  });
});

describe('the server fields', () => {
  it('show what is in effect, with the defaults as placeholders', async () => {
    await mount({ preferences: { draftingModel: 'qwen2.5-7b-instruct' } });
    const defaults = draftingDefaults();
    expect(field('Server address').value).toBe(defaults.baseUrl);
    expect(field('Server address').placeholder).toBe(defaults.baseUrl);
    expect(field('Model').value).toBe('qwen2.5-7b-instruct');
  });

  it.each([
    {
      name: 'an address, trimmed',
      label: 'Server address',
      typed: '  http://127.0.0.1:11434/v1 ',
      saved: ['draftingBaseUrl', 'http://127.0.0.1:11434/v1'],
    },
    {
      name: 'a model, trimmed',
      label: 'Model',
      typed: ' llama3 ',
      saved: ['draftingModel', 'llama3'],
    },
    {
      name: 'an emptied address',
      label: 'Server address',
      typed: '  ',
      saved: ['draftingBaseUrl', null],
    },
    { name: 'an emptied model', label: 'Model', typed: '', saved: ['draftingModel', null] },
  ])('save $name (null puts the default back)', async ({ label, typed, saved }) => {
    const { save } = await mount({
      preferences: { draftingBaseUrl: 'http://10.0.0.5:8080/v1', draftingModel: 'mistral' },
    });
    enter(field(label), typed);
    expect(save.mock.calls).toEqual([saved]);
    expect(document.querySelector('.drafting-error')).toBeNull();
  });

  it('an emptied address stays empty under the default, warns no more, and takes new text', async () => {
    const elsewhere = 'https://models.example.com/v1';
    const { store } = await mount({ preferences: { draftingBaseUrl: elsewhere } });
    expect(card().textContent).toContain(NOT_LOCAL);
    enter(field('Server address'), '');
    await waitFor(() => expect(store.preferences.has('draftingBaseUrl')).toBe(false));
    expect(field('Server address').value).toBe('');
    expect(field('Server address').placeholder).toBe(draftingDefaults().baseUrl);
    expect(card().textContent).not.toContain(NOT_LOCAL);
    // As a WebDriver clear and type does: the next text is the whole address.
    enter(field('Server address'), 'http://127.0.0.1:9/v1');
    await waitFor(() =>
      expect(store.preferences.get('draftingBaseUrl')).toBe('http://127.0.0.1:9/v1'),
    );
    expect(field('Server address').value).toBe('http://127.0.0.1:9/v1');
  });

  it('an emptied address whose write fails shows the stored one again', async () => {
    const elsewhere = 'https://models.example.com/v1';
    await mount({
      preferences: { draftingBaseUrl: elsewhere },
      answer: (_, args) =>
        args.query === statements.deletePreference ? Promise.reject('disk I/O error') : undefined,
    });
    enter(field('Server address'), '');
    await waitFor(() => expect(cardError()).toBe("Couldn't save that — try again."));
    expect(field('Server address').value).toBe(elsewhere);
  });

  it.each(['ftp://127.0.0.1/v1', 'not an address', 'http://127.0.0.1:8080/v1?x=1'])(
    'refuse %s with its sentence, keep the text and save nothing',
    async (typed) => {
      const { save } = await mount();
      enter(field('Server address'), typed);
      const refusal = checkBaseUrl(typed);
      expect(refusal).not.toBeNull();
      const shown = within(card()).getByRole('alert');
      expect(shown.classList.contains('drafting-error')).toBe(true);
      expect(shown.textContent).toBe(refusal);
      expect(field('Server address').value).toBe(typed);
      expect(field('Server address').getAttribute('aria-invalid')).toBe('true');
      expect(save).not.toHaveBeenCalled();

      // Put right, it is saved and the sentence goes.
      enter(field('Server address'), 'https://models.example.com/v1');
      expect(save.mock.calls).toEqual([['draftingBaseUrl', 'https://models.example.com/v1']]);
      expect(document.querySelector('.drafting-error')).toBeNull();
    },
  );
});

describe('what is sent', () => {
  it.each([
    { where: 'the default', address: undefined, warned: false, plain: false },
    { where: 'localhost', address: 'http://localhost:8080/v1', warned: false, plain: false },
    {
      where: 'a server elsewhere',
      address: 'https://models.example.com/v1',
      warned: true,
      plain: false,
    },
    {
      where: 'a server elsewhere over http',
      address: 'http://10.0.0.5:8080/v1',
      warned: true,
      plain: true,
    },
  ])(
    'says what is sent to $where, and warns only when it is not on this computer',
    async (stored) => {
      await mount(stored.address ? { preferences: { draftingBaseUrl: stored.address } } : {});
      expect(document.querySelector('.drafting-privacy')?.textContent).toBe(PRIVACY);
      expect(card().textContent?.includes(NOT_LOCAL)).toBe(stored.warned);
      expect(card().textContent?.includes(UNENCRYPTED)).toBe(stored.plain);
      expect(card().textContent).toContain('A model server on this computer keeps everything here');
    },
  );

  it('warns as soon as an address elsewhere is saved', async () => {
    await mount();
    expect(card().textContent).not.toContain(NOT_LOCAL);
    enter(field('Server address'), 'http://192.168.1.20:8080/v1');
    expect(card().textContent).toContain(NOT_LOCAL);
  });
});

describe('the key', () => {
  const keyInput = () => field('API key (optional)');
  const button = (name: string) => within(card()).queryByRole('button', { name });

  it('is a password field the browser does not fill', async () => {
    await mount();
    expect(keyInput().type).toBe('password');
    expect(keyInput().getAttribute('autocomplete')).toBe('off');
  });

  it('saves, clears its field and says a key is saved; then removes it', async () => {
    const { store } = await mount();
    expect(keyState()).toBe('No key saved. Servers on this computer usually need none.');
    expect(button('Remove key')).toBeNull();

    fireEvent.input(keyInput(), { target: { value: KEY } });
    fireEvent.click(button('Save key')!);
    await waitFor(() => expect(keyState()).toBe('A key is saved in your keyring.'));
    expect(keyInput().value).toBe('');
    expect(document.documentElement.outerHTML).not.toContain(KEY);

    fireEvent.click(button('Remove key')!);
    await waitFor(() => expect(keyState()).toContain('No key saved.'));
    expect(button('Remove key')).toBeNull();
    // Saved for the server in effect: the host sends it there and nowhere else.
    expect(store.calls.filter((c) => c.name === 'drafting_key_set').map((c) => c.args)).toEqual([
      { key: KEY, baseUrl: draftingDefaults().baseUrl },
      { key: null },
    ]);
    expect(keyElsewhere()).toBeNull();
  });

  it.each([
    {
      name: 'a key saved for another server',
      savedFor: 'https://api.example.com',
      says: 'The saved key is for https://api.example.com, so Pellora does not send it to http://127.0.0.1:11434. Save it again to use it with this server.',
    },
    {
      name: 'a key saved before keys were tied to a server',
      savedFor: null,
      says: 'The saved key is not yet tied to a server, so Pellora sends it nowhere. Save it again to use it with http://127.0.0.1:11434.',
    },
  ])('$name is not for this server until saved again for it', async ({ savedFor, says }) => {
    const { store } = await mount({
      keySaved: true,
      keySavedFor: savedFor,
      preferences: { draftingBaseUrl: 'http://127.0.0.1:11434/v1' },
    });
    expect(keyElsewhere()).toBe(says);
    fireEvent.input(keyInput(), { target: { value: KEY } });
    fireEvent.submit(keyInput().form!);
    await waitFor(() => expect(keyElsewhere()).toBeNull());
    expect(store.calls.filter((c) => c.name === 'drafting_key_set').map((c) => c.args)).toEqual([
      { key: KEY, baseUrl: 'http://127.0.0.1:11434/v1' },
    ]);
  });

  it('says so once the address moves away from the server the key was saved for', async () => {
    await mount({ keySaved: true });
    expect(keyElsewhere()).toBeNull();
    enter(field('Server address'), 'http://127.0.0.1:11434/v1');
    await waitFor(() =>
      expect(keyElsewhere()).toBe(
        `The saved key is for ${new URL(draftingDefaults().baseUrl).origin}, so Pellora does not send it to http://127.0.0.1:11434. Save it again to use it with this server.`,
      ),
    );
  });

  it('reads a key already saved when the card opens, and saves nothing for an empty field', async () => {
    const { store } = await mount({ keySaved: true });
    expect(keyState()).toBe('A key is saved in your keyring.');
    expect(button('Remove key')).not.toBeNull();
    fireEvent.submit(keyInput().form!);
    expect(store.calls.filter((c) => c.name === 'drafting_key_set')).toEqual([]);
  });

  it('a refused key says why, stays unsaved and keeps out of the page', async () => {
    const refusal = new HostFailure('keyring.locked', 'Cannot unlock the login collection');
    await mount({ refuseKey: refusal });
    fireEvent.input(keyInput(), { target: { value: KEY } });
    fireEvent.submit(keyInput().form!);
    await waitFor(() =>
      expect(cardError()).toBe(
        describeFailure({ ok: false, code: refusal.code, error: refusal.error }).text,
      ),
    );
    expect(keyState()).toContain('No key saved.');
    expect(document.documentElement.outerHTML).not.toContain(KEY);
  });
});

describe('checking the server', () => {
  // The list example of GET /models in openai/openai-openapi (conformance/model/models.json),
  // with the ids given.
  const list = (...ids: string[]) => ({
    status: 200,
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      object: 'list',
      data: ids.map((id) => ({ id, object: 'model', created: 1686935002, owned_by: 'me' })),
    }),
  });
  const check = () => fireEvent.click(screen.getByRole('button', { name: 'Check the server' }));
  const line = () => document.querySelector('.drafting-check');
  const offered = () =>
    [...document.querySelectorAll('#drafting-models option')].map((o) => o.getAttribute('value'));

  it.each([
    {
      name: 'several models, the chosen one among them',
      preferences: { draftingModel: 'b' },
      ids: ['a', 'b', 'c', 'd', 'e', 'f'],
      text: 'The server answers with 6 models: a, b, c, d, e and 1 more.',
      chosen: 'b',
    },
    {
      name: 'a model named that it does not have',
      preferences: { draftingModel: 'llama3' },
      ids: ['qwen2.5'],
      text: 'The server answers with one model: qwen2.5. It has none named llama3.',
      chosen: 'llama3',
    },
    {
      name: 'one model and none named yet, which is then chosen',
      preferences: { draftingModel: '' },
      ids: ['only-one'],
      text: 'The server answers with one model, only-one, now chosen.',
      chosen: 'only-one',
    },
  ])('$name', async ({ preferences, ids, text, chosen }) => {
    const { store } = await mount({
      preferences,
      answer: (name, args) => {
        if (name !== 'drafting_models') return undefined;
        expect(args).toEqual({ baseUrl: 'http://127.0.0.1:17705/v1' });
        return list(...ids);
      },
    });
    check();
    await waitFor(() => expect(line()?.textContent).toBe(text));
    expect(offered()).toEqual(ids);
    expect(field('Model').value).toBe(chosen);
    expect(store.preferences.get('draftingModel')).toBe(chosen);
    expect(field('Model').getAttribute('list')).toBe('drafting-models');
  });

  it('says in words when the server is not there, the raw code on hover', async () => {
    await mount({
      answer: (name) =>
        name === 'drafting_models'
          ? Promise.reject(new HostFailure('http.unreachable', 'Could not connect to server'))
          : undefined,
    });
    check();
    await waitFor(() =>
      expect(line()?.textContent).toBe(
        'No drafting server answers at http://127.0.0.1:17705/v1. Is it running?',
      ),
    );
    expect(line()?.classList.contains('drafting-check-failed')).toBe(true);
    expect(line()?.getAttribute('title')).toBe('Could not connect to server');
  });
});
