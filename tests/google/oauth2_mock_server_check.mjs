// Signs in through pnctl against oauth2-mock-server, a peer written
// elsewhere, with its paths set to Google's: the consent address, the PKCE
// exchange and the user information must be accepted by it as they are.
//
//   node oauth2_mock_server_check.mjs <oauth2-mock-server module> <pnctl> <work dir>
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [modulePath, pnctl, work] = process.argv.slice(2);
const { OAuth2Server } = await import(modulePath);

const server = new OAuth2Server(undefined, undefined, {
  endpoints: { authorize: '/o/oauth2/auth', token: '/token', userinfo: '/oauth2/v2/userinfo' },
});
await server.issuer.keys.generate('RS256');
await server.start(0, '127.0.0.1');
const base = server.issuer.url.replace(/\/$/, '');

let challengeMethod = null;
let verifierSent = false;
server.service.on('beforeAuthorizeRedirect', (authorizeRedirectUri, req) => {
  challengeMethod = req.query.code_challenge_method;
  if (req.query.prompt !== 'select_account') throw new Error('prompt is ' + req.query.prompt);
});
server.service.on('beforeTokenSigning', (token, req) => {
  verifierSent = typeof req.body.code_verifier === 'string' || verifierSent;
});
server.service.on('beforeUserinfo', (userInfoResponse) => {
  userInfoResponse.body = { sub: 'johndoe', email: 'johndoe@example.com' };
});

mkdirSync(work, { recursive: true });
const client = join(work, 'client.json');
writeFileSync(
  client,
  JSON.stringify({
    installed: {
      client_id: 'pixelnook-test-client',
      client_secret: 'pixelnook-test-secret',
      auth_uri: base + '/o/oauth2/auth',
      token_uri: base + '/token',
    },
  }),
);
const browser = join(work, 'browser.sh');
writeFileSync(browser, '#!/bin/sh\nexec curl -s -L -o /dev/null "$1"\n');
chmodSync(browser, 0o755);

const env = { PATH: process.env.PATH, HOME: work, BROWSER: browser,
  PIXELNOOK_GOOGLE_CLIENT_FILE: client, PIXELNOOK_GOOGLE_API: base };
// The server lives in this process, so pnctl must not block it.
const run = await new Promise((resolve) => {
  const child = spawn(pnctl, ['authenticate'], { env });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const timer = setTimeout(() => child.kill(), 60000);
  child.on('close', (status) => {
    clearTimeout(timer);
    resolve({ status, stdout, stderr });
  });
});
await server.stop();

const problems = [];
if (run.status !== 0 || run.stdout.trim() !== '"johndoe@example.com"') {
  problems.push(`authenticate answered ${run.status}: ${run.stdout} ${run.stderr}`);
}
if (challengeMethod !== 'S256') problems.push('code_challenge_method was ' + challengeMethod);
if (!verifierSent) problems.push('the exchange carried no code_verifier');
if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('signed in through oauth2-mock-server');
