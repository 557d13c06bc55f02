// A plain start page until the real views arrive.
export function App() {
  return (
    <main style={{ fontFamily: "system-ui, sans-serif", color: "#e8e4e0", padding: 32 }}>
      <h1 style={{ fontWeight: 600 }}>Frim</h1>
      <p>The workbench is starting.</p>
    </main>
  );
}
