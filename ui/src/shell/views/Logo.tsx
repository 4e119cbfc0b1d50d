// The product mark (two orange quarter rings on a dark disc) and the sidebar logo.

interface MarkProps {
  size: number;
  disc?: string;
}

export function Mark({ size, disc = '#141414' }: MarkProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 512 512" aria-hidden="true">
      <circle cx="256" cy="256" r="256" fill={disc} />
      <g fill="none" stroke="#ff8200" stroke-width="64" stroke-linecap="round">
        <path d="M112 256A144 144 0 0 1 256 112" />
        <path d="M400 256A144 144 0 0 1 256 400" />
      </g>
    </svg>
  );
}

/** The sidebar logo, 200 px wide; the dark variant for the dark theme. */
export function SidebarLogo({ dark }: { dark: boolean }) {
  return (
    <svg
      class={dark ? 'sidebar-logo sidebar-logo-dark' : 'sidebar-logo'}
      role="img"
      aria-label="Orvanta Logo"
      width="200"
      height="44"
      viewBox="0 0 200 44"
    >
      <g transform="translate(2 4) scale(0.0703125)">
        <circle cx="256" cy="256" r="256" fill={dark ? '#262626' : '#141414'} />
        <g fill="none" stroke="#ff8200" stroke-width="64" stroke-linecap="round">
          <path d="M112 256A144 144 0 0 1 256 112" />
          <path d="M400 256A144 144 0 0 1 256 400" />
        </g>
      </g>
      <text
        x="48"
        y="30"
        fill={dark ? '#f3f4f6' : '#111111'}
        font-family="Inter, system-ui, sans-serif"
        font-size="24"
        font-weight="700"
        letter-spacing="-0.5"
      >
        Orvanta
      </text>
    </svg>
  );
}
