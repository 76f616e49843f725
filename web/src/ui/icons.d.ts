// Single icons of lucide-preact, imported one module each (see the alias in vite.config.ts).
declare module 'lucide-preact/icons/*' {
  import type { LucideIcon } from 'lucide-preact';
  const icon: LucideIcon;
  export default icon;
}
