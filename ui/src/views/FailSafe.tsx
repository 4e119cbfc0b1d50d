import { Component, type ComponentChildren } from 'preact';

interface Props {
  children: ComponentChildren;
  /** Reports the error; by default it is thrown again outside the render, so the window's error panel shows it. */
  report?: (error: unknown) => void;
}

const rethrowLater = (error: unknown) => {
  setTimeout(() => {
    throw error;
  });
};

/**
 * An error while the application view is being built removes the whole view
 * (a half-drawn frame would only mislead) and goes on to the global error panel.
 * Errors in event handlers do not pass through here; they reach the panel directly.
 */
export class FailSafe extends Component<Props, { failed: boolean }> {
  override state = { failed: false };

  override componentDidCatch(error: unknown): void {
    this.setState({ failed: true });
    (this.props.report ?? rethrowLater)(error);
  }

  override render() {
    return this.state.failed ? null : this.props.children;
  }
}
