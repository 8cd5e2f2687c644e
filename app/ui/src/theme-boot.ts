// Start-up theme: runs synchronously in <head> before the style sheet so the first paint already
// has the right colours. Kept free of imports; any failure leaves the page light and unpainted.
(() => {
  try {
    const root = document.documentElement;
    const text = localStorage.getItem("quillet-theme");
    // No record yet is not a failure: the theme is simply absent and the system decides.
    const record = text === null ? null : JSON.parse(text);
    const state = record !== null && typeof record === "object" ? record.state : undefined;
    const theme = state !== null && typeof state === "object" ? state.theme : undefined;
    const dark =
      theme === "dark" || (theme !== "light" && matchMedia("(prefers-color-scheme: dark)").matches);
    if (dark) root.classList.add("dark");
    root.style.backgroundColor = dark ? "#0B0F14" : "#F4F7FB";
  } catch {
    // Light, no background.
  }
})();
