// The sidebar logo: the product mark (two orange quarter rings on a dark disc,
// the same drawing as the window icon) beside the product name.

/** The sidebar logo, 200 px wide; the dark variant for the dark theme. */
export function SidebarLogo({ dark }: { dark: boolean }) {
  const id = dark ? 'logo-dark' : 'logo-light';
  return (
    <svg
      class={dark ? 'sidebar-logo sidebar-logo-dark' : 'sidebar-logo'}
      role="img"
      aria-label="Orvanta Logo"
      width="200"
      height="44"
      viewBox="0 0 200 44"
    >
      <defs>
        <radialGradient id={`${id}-disc`} cx="0.5" cy="0.42" r="0.62">
          <stop offset="0" stop-color="#262b38" />
          <stop offset="1" stop-color="#11141b" />
        </radialGradient>
        <linearGradient id={`${id}-a`} x1="0" y1="1" x2="1" y2="0">
          <stop offset="0" stop-color="#ff6a13" />
          <stop offset="1" stop-color="#ffa23a" />
        </linearGradient>
        <linearGradient id={`${id}-b`} x1="1" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#ff6a13" />
          <stop offset="1" stop-color="#ffa23a" />
        </linearGradient>
      </defs>
      <g transform="translate(2 4) scale(0.0703125)">
        <circle cx="256" cy="256" r="248" fill={`url(#${id}-disc)`} />
        <g fill="none" stroke-width="58" stroke-linecap="round">
          <path d="M 92 244 A 152 152 0 0 1 244 92" stroke={`url(#${id}-a)`} transform="translate(-6 -6)" />
          <path d="M 420 268 A 152 152 0 0 1 268 420" stroke={`url(#${id}-b)`} transform="translate(6 6)" />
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
