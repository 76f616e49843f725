// Service addresses, all derived from the one service-origin build setting.

export type ServiceAddresses = { apiBase: string; authBase: string; webBase: string };

export function serviceAddresses(origin: string): ServiceAddresses {
  const webBase = origin.trim().replace(/\/+$/, '');
  const apiBase = `${webBase}/api/v1`;
  return { apiBase, authBase: apiBase.replace(/\/api\/v1$/, '/api/auth'), webBase };
}

export const services: ServiceAddresses = serviceAddresses(
  (import.meta.env.VITE_SERVICE_ORIGIN as string | undefined) || 'http://127.0.0.1:8787',
);
