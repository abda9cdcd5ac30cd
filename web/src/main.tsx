import { createRoot } from "react-dom/client";
import "./styles/base.css";

function App() {
  return <div className="app">Mirelko</div>;
}

createRoot(document.getElementById("root")!).render(<App />);
