// Pulsing bars standing in for content that is still loading.
export function Placeholder({
  width,
  height,
  class: extra,
}: {
  width?: string;
  height?: string;
  class?: string;
}) {
  return <span class={extra ? `placeholder ${extra}` : 'placeholder'} style={{ width, height }} />;
}

/** Three rows shaped like transcriptions: a time and a copy button above a line of text. */
export function PlaceholderRows() {
  return (
    <ul class="recent-list recent-placeholders" aria-hidden="true">
      {['80%', '60%', '45%'].map((width) => (
        <li class="recent-row">
          <div class="recent-meta">
            <Placeholder width="60px" height="12px" />
            <Placeholder width="16px" height="16px" class="placeholder-end" />
          </div>
          <Placeholder width={width} />
        </li>
      ))}
    </ul>
  );
}
