// Days a capture stays in Google Drive before the automatic deletion.
export const MIN_RETENTION_DAYS = 1;
export const MAX_RETENTION_DAYS = 3650;

// Reads the retention field: not a number gives the least, a fraction is
// dropped ("2.9" is 2), and the result lies within the bounds.
export function clampRetentionDays(value: number | string): number {
  const n = typeof value === 'number' ? value : value.trim() === '' ? NaN : Number(value);
  if (Number.isNaN(n)) return MIN_RETENTION_DAYS;
  return Math.min(MAX_RETENTION_DAYS, Math.max(MIN_RETENTION_DAYS, Math.trunc(n)));
}
