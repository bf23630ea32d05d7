import { render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { AppShell } from './AppShell';

describe('AppShell', () => {
  it('renders the product name', () => {
    render(<AppShell />);
    expect(screen.getByTestId('app-shell').textContent).toContain('Pellora');
  });
});
