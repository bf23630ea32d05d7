// The first-run prompt that asks what to call the user.
import { useEffect, useRef, useState } from 'preact/hooks';
import { LogoMark } from '../shared';

interface NamePromptProps {
  onSubmit(name: string): void;
  saving: boolean;
  error: string | null;
}

export function NamePrompt({ onSubmit, saving, error }: NamePromptProps) {
  const [value, setValue] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const name = value.trim();
  const submit = (event: Event) => {
    event.preventDefault();
    if (name !== '' && !saving) onSubmit(name);
  };
  const buttonClass = [
    'name-prompt-button',
    name !== '' ? 'name-prompt-button-active' : 'name-prompt-button-inert',
    saving ? 'name-prompt-button-saving' : '',
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <form class="name-prompt" onSubmit={submit}>
      <LogoMark size={44} radius={13} glyphSize={22} />
      <h1 class="name-prompt-title">Welcome to Pellora</h1>
      <p class="name-prompt-text">
        What should we call you? This stays on your device — Pellora has no account or sign-in.
      </p>
      <input
        ref={field}
        class="name-prompt-field"
        type="text"
        placeholder="Your name"
        aria-label="Your name"
        value={value}
        onInput={(event) => setValue(event.currentTarget.value)}
      />
      <button type="submit" class={buttonClass} aria-disabled={name === '' || saving}>
        {saving ? 'Saving…' : 'Continue'}
      </button>
      {error !== null && (
        <p class="name-prompt-error" role="alert">
          {error}
        </p>
      )}
    </form>
  );
}
