/*
 * Builds the whole account page as one HTML string from constant style, body and script; only the
 * nonce differs between calls. No account data is written in here: the script fetches it as JSON
 * with the session token from localStorage and fills the empty elements of the body by id. Both
 * sections start hidden, and the refresh() call at load picks one: sign-in when no token is
 * stored, the account once its three requests have succeeded. Signing in goes from guest token to
 * e-mailed code to session token, and keeping or deleting a link runs refresh() again.
 */
#include "hosting/account_page.hpp"

#include "hosting/guest_page.hpp"

namespace pn::hosting {

namespace {

// The [hidden] rule needs its !important: form sets display:flex, which would beat the browser's
// own style for the hidden attribute, and the code form would show before a code was sent. In the
// lists, min-width:0 on .grow lets the text column shrink below the width of a long link, which
// word-break then wraps, so the buttons beside it keep their place. The status lines reserve
// 1.5em, so a message appearing does not push the page down. The classes grow, actions and badge
// are used only by elements the script creates.
constexpr std::string_view kStyle = R"css(
html,body{margin:0;background:#0f172a;color:#f1f5f9;
font:14px system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
[hidden]{display:none!important}
main{box-sizing:border-box;max-width:760px;margin:0 auto;padding:24px 16px 48px}
h1{font-size:20px;margin:0 0 4px}
h2{font-size:15px;margin:28px 0 10px;color:#e2e8f0}
p{color:#cbd5e1;line-height:1.5;margin:0 0 10px}
.muted{color:#94a3b8;font-size:13px}
form{display:flex;gap:8px;flex-wrap:wrap;margin:0 0 10px}
input{flex:1;min-width:200px;padding:8px 10px;border-radius:6px;border:1px solid #334155;
background:#1e293b;color:#f1f5f9;font:inherit}
button{padding:7px 12px;border-radius:6px;border:1px solid #334155;background:#1e293b;
color:#f1f5f9;font:inherit;cursor:pointer}
button:hover{background:#273449}
button.primary{background:#2563eb;border-color:#2563eb}
button.danger{border-color:#7f1d1d;color:#fca5a5}
button:disabled{opacity:.5;cursor:default}
ul{list-style:none;margin:0;padding:0}
li{display:flex;gap:12px;align-items:center;padding:10px 0;border-bottom:1px solid #1e293b}
li img{width:96px;height:60px;object-fit:cover;border-radius:4px;background:#1e293b}
li .grow{flex:1;min-width:0}
li .grow a{color:#93c5fd;word-break:break-all}
li .actions{display:flex;gap:6px;flex-wrap:wrap}
.badge{display:inline-block;margin-left:6px;padding:1px 6px;border-radius:8px;background:#1d4ed8;
font-size:11px;color:#fff}
[role=status]{min-height:1.5em;color:#fca5a5}
)css";

// Builds every text with textContent: nothing the service or a user sent
// ever becomes markup. Tokens live in this browser's localStorage and go
// only to this service, in the Authorization header.
constexpr std::string_view kScript = R"js(
(function () {
  'use strict';
  var SESSION = 'pixelnook.session';
  var GUEST = 'pixelnook.guest';
  function $(id) { return document.getElementById(id); }
  var MESSAGES = {
    invalid_email: 'That address does not look right.',
    invalid_code: 'That code is wrong or has expired. Ask for a new one.',
    daily_limit: 'Too many codes were asked for today. Try again tomorrow.',
    service_busy: 'The service is busy. Try again in a while.',
    mail_unavailable: 'The code could not be sent. Try again later.',
    verification_failed: 'The security check failed. Try again.',
    pin_limit: 'You already keep as many links as your plan allows. Stop keeping one first.',
    not_found: 'That link or device is already gone.'
  };

  function api(method, path, token, body) {
    var init = { method: method, headers: {}, cache: 'no-store', credentials: 'omit' };
    if (token) init.headers.Authorization = 'Bearer ' + token;
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return fetch('../' + path, init).then(function (answer) {
      if (answer.status === 204) return null;
      return answer.json().catch(function () { return {}; }).then(function (data) {
        if (answer.ok) return data;
        var error = new Error((data && data.error) || 'HTTP ' + answer.status);
        error.code = data && data.error;
        throw error;
      });
    });
  }

  function say(element, error) {
    if (!error) { element.textContent = ''; return; }
    element.textContent = MESSAGES[error.code] || 'Something went wrong (' + error.message + ').';
  }

  function when(iso) {
    var date = new Date(iso);
    return isNaN(date.getTime()) ? iso : date.toLocaleString();
  }

  function element(tag, text, className) {
    var made = document.createElement(tag);
    if (text) made.textContent = text;
    if (className) made.className = className;
    return made;
  }

  function button(text, action, className) {
    var made = element('button', text, className);
    made.type = 'button';
    made.addEventListener('click', function () {
      made.disabled = true;
      Promise.resolve().then(action).catch(function (error) {
        if (error.code === 'session_required') return signedOut();
        say($('account-status'), error);
      }).then(function () { made.disabled = false; });
    });
    return made;
  }

  // A guest token for the sign-in requests, from the check this page solves.
  function guestToken(renew) {
    var saved = localStorage.getItem(GUEST);
    if (saved && !renew) return Promise.resolve(saved);
    return api('GET', 'guest/challenge').then(function (challenge) {
      return new Promise(function (resolve) {
        pnSolveCheck(challenge.challenge, challenge.difficulty, function () {}, resolve);
      });
    }).then(function (answer) {
      return api('POST', 'v1/guests', null, { turnstile: answer });
    }).then(function (guest) {
      localStorage.setItem(GUEST, guest.guest_token);
      return guest.guest_token;
    });
  }

  function asGuest(path, body) {
    return guestToken(false).then(function (token) {
      return api('POST', path, token, body);
    }).catch(function (error) {
      if (error.code !== 'guest_required') throw error;
      return guestToken(true).then(function (token) { return api('POST', path, token, body); });
    });
  }

  function session() { return localStorage.getItem(SESSION); }

  function signedOut() {
    localStorage.removeItem(SESSION);
    $('account').hidden = true;
    $('signin').hidden = false;
    $('code-form').hidden = true;
    $('who').textContent = '';
  }

  function showLinks(list) {
    var links = $('links');
    links.textContent = '';
    var kept = list.captures.filter(function (link) { return link.pinned; }).length;
    $('links-note').textContent = list.captures.length === 0
        ? 'No links right now. Captures you share while signed in show up here.'
        : 'Kept: ' + kept + ' of ' + list.max_pins + '. Kept links are spared when a new capture ' +
          'needs a slot, and still end on time.';
    list.captures.forEach(function (link) {
      var item = element('li');
      var picture = element('img');
      picture.src = link.url;
      picture.alt = '';
      picture.loading = 'lazy';
      item.appendChild(picture);
      var text = element('div', '', 'grow');
      var anchor = element('a', link.url);
      anchor.href = link.url;
      anchor.target = '_blank';
      anchor.rel = 'noopener noreferrer';
      text.appendChild(anchor);
      if (link.pinned) text.appendChild(element('span', 'Kept', 'badge'));
      text.appendChild(element('div', 'Made ' + when(link.created_at) + ' · ends ' +
                                           when(link.expires_at), 'muted'));
      item.appendChild(text);
      var actions = element('div', '', 'actions');
      actions.appendChild(button('Copy link', function () {
        return navigator.clipboard.writeText(link.url);
      }));
      actions.appendChild(button(link.pinned ? 'Stop keeping' : 'Keep', function () {
        return api(link.pinned ? 'DELETE' : 'PUT', 'v1/captures/' + link.id + '/pin', session())
            .then(refresh);
      }));
      actions.appendChild(button('Delete', function () {
        return api('DELETE', 'v1/captures/' + link.id, session()).then(refresh);
      }, 'danger'));
      item.appendChild(actions);
      links.appendChild(item);
    });
  }

  function showSessions(list) {
    var sessions = $('sessions');
    sessions.textContent = '';
    list.sessions.forEach(function (device) {
      var item = element('li');
      var text = element('div', '', 'grow');
      var how = device.signed_in_with === 'google' ? 'Google' : 'an e-mail code';
      text.appendChild(element('div', device.device || 'App or other program'));
      if (device.current) text.lastChild.appendChild(element('span', 'This browser', 'badge'));
      text.appendChild(element('div', 'Signed in with ' + how + ' on ' + when(device.created_at) +
                                           ' · last used ' + when(device.last_used_at), 'muted'));
      item.appendChild(text);
      item.appendChild(button('Sign out', function () {
        return api('DELETE', 'v1/sessions/' + device.id, session()).then(function () {
          if (device.current) return signedOut();
          return refresh();
        });
      }));
      sessions.appendChild(item);
    });
  }

  function refresh() {
    var token = session();
    if (!token) return signedOut();
    return Promise.all([api('GET', 'v1/me', token), api('GET', 'v1/captures', token),
                        api('GET', 'v1/sessions', token)]).then(function (answers) {
      var me = answers[0];
      $('signin').hidden = true;
      $('account').hidden = false;
      $('who').textContent = me.email;
      $('summary').textContent = 'Free plan · ' + me.captures_today + ' of ' + me.daily_captures +
          ' captures today · ' + me.slots_used + ' of ' + me.slots + ' links in use';
      showLinks(answers[1]);
      showSessions(answers[2]);
      say($('account-status'), null);
    }).catch(function (error) {
      if (error.code === 'session_required') return signedOut();
      say($('account-status'), error);
    });
  }

  var email = '';
  $('email-form').addEventListener('submit', function (event) {
    event.preventDefault();
    email = $('email').value.trim();
    $('signin-status').textContent = 'Sending the code…';
    asGuest('v1/login/code', { email: email, language: navigator.language || 'en' })
        .then(function () {
          $('signin-status').textContent = 'We sent a code to ' + email + '.';
          $('code-form').hidden = false;
          $('code').focus();
        }).catch(function (error) { say($('signin-status'), error); });
  });
  $('code-form').addEventListener('submit', function (event) {
    event.preventDefault();
    asGuest('v1/login/verify', { email: email, code: $('code').value })
        .then(function (signedIn) {
          localStorage.setItem(SESSION, signedIn.session_token);
          $('code').value = '';
          say($('signin-status'), null);
          return refresh();
        }).catch(function (error) { say($('signin-status'), error); });
  });
  $('sign-out').addEventListener('click', function () {
    var token = session();
    var done = token ? api('POST', 'v1/logout', token).catch(function () {}) : Promise.resolve();
    done.then(signedOut);
  });
  $('delete-account').addEventListener('click', function () {
    if (!window.confirm('Delete your account and all of its links for good?')) return;
    api('DELETE', 'v1/me', session()).then(signedOut).catch(function (error) {
      if (error.code === 'session_required') return signedOut();
      say($('account-status'), error);
    });
  });
  refresh();
})();
)js";

// The ids are the contract with the script, which looks each one up without checking for null:
// rename email-form here alone and the script throws before it reaches refresh(), leaving both
// sections hidden. The code field takes seven characters although a code has six, so that a pasted
// "123 456" fits whole; verify_code strips the space. With a limit of six the paste would end as
// "123 45", five digits, and be refused. Buttons inside the two forms have no type and therefore
// submit; the script listens for the submit event, so the Enter key works too.
constexpr std::string_view kBody = R"html(<main>
<h1>PixelNook account</h1>
<p class="muted" id="who"></p>
<section id="signin" hidden>
<h2>Sign in</h2>
<p>Enter your e-mail address and we will send you a six-digit code.</p>
<form id="email-form"><input id="email" type="email" required autocomplete="email"
placeholder="you@example.com" aria-label="E-mail address"><button class="primary">Send code</button></form>
<form id="code-form" hidden><input id="code" required inputmode="numeric" autocomplete="one-time-code"
maxlength="7" placeholder="123456" aria-label="Code"><button class="primary">Sign in</button></form>
<p id="signin-status" role="status"></p>
</section>
<section id="account" hidden>
<p id="summary"></p>
<h2>Your links</h2>
<p class="muted" id="links-note"></p>
<ul id="links"></ul>
<h2>Signed-in devices</h2>
<ul id="sessions"></ul>
<h2>Account</h2>
<p><button id="sign-out" type="button">Sign out</button>
<button id="delete-account" type="button" class="danger">Delete account</button></p>
<p id="account-status" role="status"></p>
</section>
</main>
)html";

}  // namespace

// The caller must put the same nonce in the response's policy header, or the browser refuses the
// inline style and script; account_page makes a new one for each request. The page also depends on
// its own address: the script requests "../" plus a path, so from "/account/" the account summary
// is "/v1/me", and behind a prefix "/pn/account/" it is "/pn/v1/me". Without the final slash the
// prefix would be lost, as "../" would then climb from "/pn/" to the root. Moving the page deeper
// means changing that "../" in api().
std::string account_page_html(std::string_view nonce) {
  // Escaped because it lands inside a quoted attribute. The base64url text the route passes has no
  // character special to HTML, so it stays as it is; for any other text the browser undoes the
  // escaping before it compares the nonce with the header.
  const auto marked = escape_html(nonce);
  // The charset line comes early because the style and script that follow are raw UTF-8: texts
  // such as "Sending the code…" and the "·" separators would be garbled under another encoding.
  // The color-scheme line has the browser draw its own parts, such as scrollbars, dark to match
  // the style.
  std::string html =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"dark\">\n<title>PixelNook account</title>\n";
  // A nonce covers this style element but not style attributes in the markup, so new styling for
  // the body or for the script's elements belongs in kStyle as a class. The view is copied into a
  // std::string because operator+ does not join a string with a string_view.
  html += "<style nonce=\"" + marked + "\">" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  // The body has to come before the script, which runs as soon as it is parsed and attaches its
  // listeners at once. In the head, its first lookup would find no email-form and the script would
  // stop there.
  html += kBody;
  // The solver goes into the same element, ahead of the script, whose guestToken() calls
  // pnSolveCheck. Neither text may contain a closing script tag, even within a string, since the
  // HTML parser would end the element there. Sign-in requests go through asGuest(): it tries the
  // saved guest token first, and only on guest_required solves a new check and repeats the request
  // once; a second refusal is shown to the user. The code is verified against the address
  // remembered when it was requested, so editing the field afterwards changes nothing. When the
  // service answers session_required, the page drops its stored token and returns to sign-in.
  html += "<script nonce=\"" + marked + "\">" + std::string(check_solver_script()) +
          std::string(kScript) + "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace pn::hosting
