// How the screens read a failure of a controller operation or a service request.
export { errorText } from '../backend';

/** The HTTP status of a failed service request; 0 when no answer came, or for any other failure. */
export function failureStatus(error: unknown): number {
  const status = (error as { status?: unknown } | null | undefined)?.status;
  return typeof status === 'number' ? status : 0;
}
