import { useState } from 'react';
import { errorText, shell } from '../bridge';

// Opens a web address in the browser and keeps why it could not, for the
// row that offered it to show.
export function useOpenAddress(): { open: (address: string) => void; error: string | null } {
  const [error, setError] = useState<string | null>(null);
  const open = (address: string) => {
    setError(null);
    shell.openUrl(address).catch((reason) => setError(errorText(reason)));
  };
  return { open, error };
}
