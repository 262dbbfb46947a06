// Keeps a fault while drawing a screen from blanking the window: the user gets a message, the
// console gets the details.
import { Component, type ErrorInfo, type ReactNode } from "react";

export const SCREEN_ERROR_TEXT = "Что-то пошло не так. Перезапусти приложение.";

interface Props {
  children: ReactNode;
}

interface State {
  failed: boolean;
}

export class ScreenErrorBoundary extends Component<Props, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("screen", error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="splash" role="alert">
        <div className="muted">{SCREEN_ERROR_TEXT}</div>
      </div>
    );
  }
}
