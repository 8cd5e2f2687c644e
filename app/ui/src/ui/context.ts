import { createContext, useContext } from "react";
import type { Controller } from "../controller";

export const AppContext = createContext<Controller | null>(null);

export function useController(): Controller {
  const c = useContext(AppContext);
  if (!c) throw new Error("AppContext is missing");
  return c;
}
