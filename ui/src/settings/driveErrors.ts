// The back end's answer to a Google sign-in in a copy built without a Google
// client. The wizard and the Hosting section say "not available in this copy"
// for it rather than showing a code.
export const DRIVE_UNAVAILABLE = 'drive_unavailable';
