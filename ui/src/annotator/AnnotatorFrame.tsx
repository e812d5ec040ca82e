// The annotator window's page. The overlay already opens this window and
// sends it "annotator-load"; the editor itself comes with the annotator screen.
export function AnnotatorFrame() {
  return <main className="an" aria-busy="true" />;
}
