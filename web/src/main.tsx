// Entry module of the page. The application mounts into #root; until its views land the
// root stays empty and only the stylesheet is applied.
import "./styles/index.css";
