// The account page at /account/ in a real browser against the real service:
// sign in with the e-mail code from the outbox, see the links with their
// pictures, keep one, delete one, sign another device out, and delete the
// account. The page must run under its own Content-Security-Policy without
// a single violation.
//
//   node tests/account_page/page_test.mjs PIXELNOOK_HOSTING

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

const here = dirname(fileURLToPath(import.meta.url));
const service = process.argv[2];
const chromiumPath = process.env.PN_CHROMIUM ?? '/usr/bin/chromium';
let chromium;
try {
  chromium = createRequire(resolve(here, '../../ui/package.json'))('playwright-core').chromium;
} catch {
  console.log('account page: playwright-core is not installed in ui/ (npm ci)');
  process.exit(77);
}
if (!existsSync(chromiumPath)) {
  console.log('account page: no Chromium at ' + chromiumPath);
  process.exit(77);
}

const work = mkdtempSync(join(tmpdir(), 'pn-account-page-'));
const data = join(work, 'data');
const child = spawn(service, ['--listen', '127.0.0.1:0', '--data', data, '--check-difficulty', '8'],
                    { stdio: ['ignore', 'ignore', 'pipe'] });
let log = '';
const base = await new Promise((done, failed) => {
  child.stderr.on('data', (chunk) => {
    log += chunk;
    const found = /listening on (http:\/\/[0-9.:]+)/.exec(log);
    if (found) done(found[1]);
  });
  child.on('exit', () => failed(new Error('the service ended:\n' + log)));
});

// The code of the mail to `email`; the mail is taken out of the outbox, so
// the next call finds the next one.
function mailedCode(email) {
  let code = '';
  for (const name of readdirSync(join(data, 'outbox'))) {
    const file = join(data, 'outbox', name);
    const text = readFileSync(file, 'utf8');
    const found = /\b([0-9]{6})\b/.exec(text);
    if (text.includes('To: ' + email + '\r\n') && found) {
      code = found[1];
      rmSync(file);
    }
  }
  return code;
}

async function api(method, path, token, body, type = 'application/json') {
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  if (body !== undefined) headers['Content-Type'] = type;
  const answer = await fetch(base + path, { method, headers, body });
  const text = await answer.text();
  return { status: answer.status, json: text ? JSON.parse(text) : null };
}

// A 1 × 1 PNG.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64');

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
let failed = false;
try {
  const page = await browser.newPage();
  const violations = [];
  page.on('console', (message) => {
    if (/Content.Security.Policy/i.test(message.text())) violations.push(message.text());
  });
  page.on('pageerror', (error) => violations.push('page error: ' + error.message));
  page.on('dialog', (dialog) => dialog.accept());

  // Signing in, as a person: address, code from the mail, in.
  await page.goto(base + '/account');
  await page.locator('#signin').waitFor({ state: 'visible' });
  await page.fill('#email', 'ada@example.com');
  await page.click('#email-form button');
  await page.locator('#code-form').waitFor({ state: 'visible', timeout: 60_000 });
  await page.fill('#code', mailedCode('ada@example.com'));
  await page.click('#code-form button');
  await page.locator('#account').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#who'), 'ada@example.com');

  // Two captures and a second device (the app, say) of the same account.
  const token = await page.evaluate(() => localStorage.getItem('pixelnook.session'));
  const first = (await api('POST', '/v1/captures', token, png, 'image/png')).json;
  const second = (await api('POST', '/v1/captures', token, png, 'image/png')).json;
  const guest = await page.evaluate(() => localStorage.getItem('pixelnook.guest'));
  assert.equal((await api('POST', '/v1/login/code', guest,
                          JSON.stringify({ email: 'ada@example.com', language: 'en' }))).status, 204);
  const app = (await api('POST', '/v1/login/verify', guest,
                         JSON.stringify({ email: 'ada@example.com',
                                          code: mailedCode('ada@example.com') }))).json.session_token;

  await page.reload();
  await page.locator('#links li').nth(1).waitFor();
  assert.match(await page.textContent('#summary'), /2 of 20 captures today · 2 of 6 links in use/);
  const pictures = await page.$$eval('#links img', (images) =>
    images.map((image) => image.complete && image.naturalWidth));
  assert.deepEqual(pictures, [1, 1]);
  assert.equal(await page.locator('#sessions li').count(), 2);
  assert.equal(await page.locator('#sessions .badge').count(), 1);

  // Keep the newest, delete the older.
  const newest = page.locator('#links li').filter({ hasText: second.url });
  await newest.getByRole('button', { name: 'Keep' }).click();
  await newest.locator('.badge').waitFor();
  await page.locator('#links li').filter({ hasText: first.url })
    .getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#links li').length === 1);
  assert.equal((await fetch(first.url)).status, 404);
  assert.equal((await api('GET', '/v1/captures', token)).json.captures[0].pinned, true);

  // Sign the other device out.
  await page.locator('#sessions li').filter({ hasNotText: 'This browser' })
    .getByRole('button', { name: 'Sign out' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#sessions li').length === 1);
  assert.equal((await api('GET', '/v1/me', app)).status, 401);
  assert.equal((await api('GET', '/v1/me', token)).status, 200);

  // Delete the account: back to signing in, the link and the session gone.
  await page.click('#delete-account');
  await page.locator('#signin').waitFor({ state: 'visible' });
  assert.equal((await fetch(second.url)).status, 404);
  assert.equal((await api('GET', '/v1/me', token)).status, 401);
  assert.equal(await page.evaluate(() => localStorage.getItem('pixelnook.session')), null);

  assert.deepEqual(violations, []);
  console.log('account page: passed');
} catch (error) {
  failed = true;
  console.error('account page: ' + (error.stack ?? error));
} finally {
  await browser.close();
  child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
