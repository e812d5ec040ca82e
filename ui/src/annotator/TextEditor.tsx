// The box a text shape is typed into, lying over the canvas where the text
// will be drawn. Keys typed here stay here: the window's tool keys ignore it.

import { useEffect, useRef } from 'react';
import { typingBackground } from './contrast';
import type { TextShape } from './shapes';

interface TextEditorProps {
  shape: TextShape;
  // Screen pixels per display pixel of the drawing.
  view: number;
  onChange: (text: string) => void;
  onEnd: () => void;
}

export function TextEditor({ shape, view, onChange, onEnd }: TextEditorProps) {
  const box = useRef<HTMLTextAreaElement>(null);
  const ended = useRef(false);

  useEffect(() => {
    box.current?.focus();
  }, []);

  const end = () => {
    if (ended.current) return;
    ended.current = true;
    onEnd();
  };

  return (
    <textarea
      ref={box}
      className="an-text-editor"
      dir="auto"
      value={shape.text}
      spellCheck={false}
      rows={Math.max(1, shape.text.split('\n').length)}
      style={{
        left: shape.x * view,
        top: shape.y * view,
        color: shape.color,
        borderColor: shape.color,
        background: typingBackground(shape.color),
        fontSize: shape.fontSize * view,
        minHeight: (shape.fontSize + 8) * view,
        width: Math.max(80, (longestLine(shape.text) * shape.fontSize * 0.62 + 16) * view),
      }}
      onChange={(event) => onChange(event.target.value)}
      onKeyDown={(event) => {
        if ((event.key === 'Enter' && !event.shiftKey) || event.key === 'Escape') {
          event.preventDefault();
          end();
        }
      }}
      onBlur={end}
    />
  );
}

function longestLine(text: string): number {
  return Math.max(1, ...text.split('\n').map((line) => Array.from(line).length + 1));
}
