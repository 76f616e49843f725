// Re-renders a component whenever the controller's state changes.
import { useEffect, useState } from 'preact/hooks';
import type { Controller, ControllerState } from '../controller/types';

export function useControllerState(controller: Controller): ControllerState {
  const [state, setState] = useState(controller.state());
  useEffect(() => {
    setState(controller.state());
    return controller.subscribe(setState);
  }, [controller]);
  return state;
}
