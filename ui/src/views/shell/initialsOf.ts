// The avatar's letters for a user name.
export function initialsOf(name: string): string {
  const pieces = name
    .trim()
    .split(/\s+/)
    .filter((piece) => piece !== '');
  const [first, second] = pieces;
  if (first === undefined) return '?';
  // Array.from keeps a letter outside the basic plane whole instead of cutting it in half.
  if (second === undefined) return Array.from(first).slice(0, 2).join('').toUpperCase();
  return `${Array.from(first)[0]}${Array.from(second)[0]}`.toUpperCase();
}
