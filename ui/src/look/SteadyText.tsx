// The text of a button that changes its words ("Copy link", "Copied"): it
// takes the width of the wider of the two in every language, so the button
// does not grow or shrink and nothing beside it moves.
export function SteadyText({ text, other, className }: { text: string; other: string; className?: string }) {
  return (
    <span className={'steady-text' + (className ? ' ' + className : '')} data-other={other}>
      <span>{text}</span>
    </span>
  );
}
