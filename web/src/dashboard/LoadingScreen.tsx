// The placeholder shown while the session is restored: the dashboard's layout with pulsing bars.
import ExternalLink from 'lucide-preact/icons/external-link';
import SlidersHorizontal from 'lucide-preact/icons/sliders-horizontal';
import type { Controller } from '../controller/types';
import { Placeholder, PlaceholderRows } from './Placeholder';
import '../styles/dashboard.css';

export function LoadingScreen(_props: { controller: Controller }) {
  return (
    <div class="container dashboard loading-screen" aria-busy="true">
      <header class="dash-top">
        <div class="header dash-header">
          <Placeholder width="32px" height="32px" />
          <Placeholder width="96px" height="18px" />
          <div class="dash-actions">
            <button type="button" class="btn ghost icon-only" aria-label="Settings" title="Settings" disabled>
              <SlidersHorizontal size={18} aria-hidden="true" />
            </button>
            <button
              type="button"
              class="btn ghost icon-only"
              aria-label="Open Web App"
              title="Open Web App"
              disabled
            >
              <ExternalLink size={18} aria-hidden="true" />
            </button>
            <Placeholder width="72px" height="28px" />
          </div>
        </div>
      </header>
      <main class="dash-content">
        <h1 class="visually-hidden">Velmora</h1>
        <p class="visually-hidden" role="status">
          Loading…
        </p>
        <section class="recent" aria-hidden="true">
          <h2 class="section-title dim">Recent Transcriptions</h2>
          <div class="recent-card">
            <PlaceholderRows />
          </div>
        </section>
      </main>
      <footer class="dash-bottom">
        <Placeholder class="loading-footer" width="60%" />
      </footer>
    </div>
  );
}
