// The service's mark: the favicon's figure drawn in the current accent colour.
const ACCENT = "var(--accent, #3ddc84)";

export function Logo({ size = 32 }: { size?: number }) {
  return (
    <svg className="logo" aria-hidden="true" viewBox="0 0 64 64" width={size} height={size}>
      <rect width="64" height="64" rx="14" style={{ fill: ACCENT }} />
      <path
        d="M14 16h36a6 6 0 0 1 6 6v18a6 6 0 0 1-6 6H30l-10 8v-8h-6a6 6 0 0 1-6-6V22a6 6 0 0 1 6-6z"
        fill="#0a0a0a"
      />
      <rect x="23" y="27" width="4" height="10" rx="2" style={{ fill: ACCENT }} />
      <rect x="30" y="22" width="4" height="20" rx="2" style={{ fill: ACCENT }} />
      <rect x="37" y="25" width="4" height="14" rx="2" style={{ fill: ACCENT }} />
    </svg>
  );
}
