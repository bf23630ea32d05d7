// The product mark: a dot inside a faint ring, white on an accent-coloured rounded square.

interface LogoMarkProps {
  size: number;
  radius: number;
  glyphSize: number;
}

export function LogoMark({ size, radius, glyphSize }: LogoMarkProps) {
  return (
    <span class="logo-mark" style={{ width: size, height: size, borderRadius: radius }}>
      <svg width={glyphSize} height={glyphSize} viewBox="0 0 24 24" aria-hidden="true">
        <circle cx={12} cy={12} r={3.5} fill="white" />
        <circle
          cx={12}
          cy={12}
          r={8.5}
          fill="none"
          stroke="white"
          stroke-width={1.6}
          opacity={0.5}
        />
      </svg>
    </span>
  );
}
