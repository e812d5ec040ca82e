// The overlay and the toast live in transparent, borderless windows over the
// desktop, so their page must not paint a background of its own.
export function makePageTransparent(): () => void {
  const html = document.documentElement;
  const body = document.body;
  const before = {
    html: html.style.background,
    body: body.style.background,
    className: body.className,
  };
  html.style.background = 'transparent';
  body.style.background = 'transparent';
  body.classList.add('overlay-mode');
  return () => {
    html.style.background = before.html;
    body.style.background = before.body;
    body.className = before.className;
  };
}
