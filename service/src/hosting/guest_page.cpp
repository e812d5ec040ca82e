/*
 * Builds the two HTML pages of the guest check and picks their language. page_language turns an
 * Accept-Language header into one of the tags in kTexts, and the page builders look up the wording
 * by that tag and share page_head. The first page carries a challenge and difficulty in data
 * attributes; its script searches for an answer in the browser, moves a bar, and goes to
 * /guest/done with the answer in the query. guest_done_html builds the page that tells the user
 * the window can be closed. Nothing here checks the answer.
 */
#include "hosting/guest_page.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace pn::hosting {

namespace {

// One row of wording. language doubles as the lookup key and the page's lang attribute, so it must
// be spelled the way page_language chooses it. The views point at string literals, which live as
// long as the program.
struct PageTexts {
  std::string_view language;
  std::string_view title;
  std::string_view working;
  std::string_view done;
};

// The title matches the app's security-check window title in every language.
constexpr std::array<PageTexts, 20> kTexts = {{
    {"en", "Quick security check", "One moment, please…", "Done. You can close this window."},
    {"zh-CN", "快速安全检查", "请稍候…", "完成。您可以关闭此窗口。"},
    {"zh-TW", "快速安全檢查", "請稍候…", "完成。您可以關閉此視窗。"},
    {"es", "Comprobación de seguridad rápida", "Un momento, por favor…",
     "Listo. Ya puedes cerrar esta ventana."},
    {"pt-BR", "Verificação rápida de segurança", "Só um momento…",
     "Pronto. Você já pode fechar esta janela."},
    {"fr", "Vérification de sécurité rapide", "Un instant, s’il vous plaît…",
     "C’est fait. Vous pouvez fermer cette fenêtre."},
    {"de", "Kurze Sicherheitsprüfung", "Einen Moment bitte …",
     "Fertig. Du kannst dieses Fenster schließen."},
    {"ja", "簡単なセキュリティチェック", "少々お待ちください…",
     "完了しました。このウィンドウは閉じてかまいません。"},
    {"ko", "빠른 보안 확인", "잠시만 기다려 주세요…", "완료되었습니다. 이 창을 닫아도 됩니다."},
    {"ru", "Быстрая проверка безопасности", "Подождите немного…",
     "Готово. Это окно можно закрыть."},
    {"uk", "Швидка перевірка безпеки", "Зачекайте трохи…", "Готово. Це вікно можна закрити."},
    {"id", "Pemeriksaan keamanan singkat", "Mohon tunggu sebentar…",
     "Selesai. Anda dapat menutup jendela ini."},
    {"hi", "त्वरित सुरक्षा जाँच", "कृपया एक क्षण रुकें…", "हो गया। आप यह विंडो बंद कर सकते हैं।"},
    {"tr", "Hızlı güvenlik kontrolü", "Bir saniye lütfen…",
     "Tamamlandı. Bu pencereyi kapatabilirsiniz."},
    {"vi", "Kiểm tra bảo mật nhanh", "Vui lòng chờ trong giây lát…",
     "Xong. Bạn có thể đóng cửa sổ này."},
    {"it", "Controllo di sicurezza rapido", "Un momento, per favore…",
     "Fatto. Puoi chiudere questa finestra."},
    {"pl", "Szybka kontrola bezpieczeństwa", "Chwileczkę…", "Gotowe. Możesz zamknąć to okno."},
    {"ar", "فحص أمان سريع", "لحظة من فضلك…", "تم. يمكنك إغلاق هذه النافذة."},
    {"he", "בדיקת אבטחה מהירה", "רק רגע…", "הסתיים. אפשר לסגור את החלון."},
    {"fa", "بررسی امنیتی سریع", "لطفاً چند لحظه صبر کنید…",
     "انجام شد. می‌توانید این پنجره را ببندید."},
}};

// The match is exact, including case. Other tags get the first row, so English must stay first in
// kTexts. The reference is to static data and stays valid.
const PageTexts& texts_for(std::string_view language) {
  for (const auto& texts : kTexts) {
    if (texts.language == language) return texts;
  }
  return kTexts.front();
}

// Decides the dir attribute in page_head; a new right-to-left language in kTexts must be added
// here too, or its page is laid out left to right.
bool right_to_left(std::string_view language) {
  return language == "ar" || language == "he" || language == "fa";
}

// The texts are the service's own, but the challenge comes from outside the
// page's script; escaping everything keeps the rule simple.
std::string escape_text_for_html(std::string_view text) {
  // Works character by character and does not look at its own output, so the ampersands it writes
  // are not escaped again. Both quote marks are covered because the result also goes into quoted
  // attributes.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Goes into the page unescaped, so it must not contain a closing style tag. The bar's span starts
// at width 0 and kGuestScript widens it.
constexpr std::string_view kStyle = R"css(
html,body{margin:0;height:100%;background:#0f172a;color:#f1f5f9;
font:14px system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
body{display:flex;align-items:center;justify-content:center}
main{box-sizing:border-box;width:100%;max-width:320px;padding:16px;text-align:center}
h1{margin:0 0 6px;font-size:16px;font-weight:600}
p{margin:0 0 14px;color:#cbd5e1;font-size:13px;line-height:1.5}
.bar{height:6px;border:1px solid #334155;border-radius:4px;background:#1e293b;overflow:hidden}
.bar span{display:block;width:0;height:100%;background:#3b82f6;transition:width .2s}
)css";

// Finds the nonce with plain JavaScript SHA-256 (the Web Crypto API is missing
// on pages served over plain HTTP away from localhost, and is slow for many
// small hashes). Work runs in slices of 50 ms behind setTimeout so the window
// stays responsive; requestAnimationFrame is avoided because it stops in
// hidden views. Difficulty is at most 32 bits, so only the first word of the
// digest is ever needed.
constexpr std::string_view kSolverScript = R"js(
function pnSolveCheck(challenge, bits, progress, done) {
  'use strict';
  var prefix = challenge + '.';
  var K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2]);
  var W = new Uint32Array(64);
  var msg = new Uint8Array(256);
  for (var i = 0; i < prefix.length; i++) msg[i] = prefix.charCodeAt(i);

  // The first 32 bits of SHA-256 over msg[0 .. len).
  function firstWord(len) {
    msg.fill(0, len);
    msg[len] = 0x80;
    var end = ((len + 9 + 63) >> 6) << 6;
    var bitLength = len * 8;
    msg[end - 4] = bitLength >>> 24;
    msg[end - 3] = (bitLength >>> 16) & 255;
    msg[end - 2] = (bitLength >>> 8) & 255;
    msg[end - 1] = bitLength & 255;
    var h0 = 0x6a09e667, h1 = 0xbb67ae85, h2 = 0x3c6ef372, h3 = 0xa54ff53a;
    var h4 = 0x510e527f, h5 = 0x9b05688c, h6 = 0x1f83d9ab, h7 = 0x5be0cd19;
    for (var offset = 0; offset < end; offset += 64) {
      var t;
      for (t = 0; t < 16; t++) {
        var o = offset + t * 4;
        W[t] = (msg[o] << 24) | (msg[o + 1] << 16) | (msg[o + 2] << 8) | msg[o + 3];
      }
      for (t = 16; t < 64; t++) {
        var x = W[t - 15], y = W[t - 2];
        var s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
        var s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
        W[t] = (W[t - 16] + s0 + W[t - 7] + s1) | 0;
      }
      var a = h0, b = h1, c = h2, d = h3, e = h4, f = h5, g = h6, h = h7;
      for (t = 0; t < 64; t++) {
        var S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
        var t1 = (h + S1 + ((e & f) ^ (~e & g)) + K[t] + W[t]) | 0;
        var S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
        var t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
        h = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
      }
      h0 = (h0 + a) | 0; h1 = (h1 + b) | 0; h2 = (h2 + c) | 0; h3 = (h3 + d) | 0;
      h4 = (h4 + e) | 0; h5 = (h5 + f) | 0; h6 = (h6 + g) | 0; h7 = (h7 + h) | 0;
    }
    return h0;
  }

  var nonce = 0;
  var expected = Math.pow(2, bits);
  function work() {
    var deadline = Date.now() + 50;
    for (;; nonce++) {
      var digits = String(nonce);
      for (var i = 0; i < digits.length; i++) msg[prefix.length + i] = digits.charCodeAt(i);
      if (Math.clz32(firstWord(prefix.length + digits.length)) >= bits) {
        done(prefix + digits);
        return;
      }
      if ((nonce & 1023) === 0 && Date.now() > deadline) break;
    }
    nonce++;
    progress(Math.round(95 * (1 - Math.exp(-nonce / expected))));
    setTimeout(work, 0);
  }
  setTimeout(work, 0);
}
)js";

// Connects the solver to the page: it reads challenge and difficulty from the element "check" and
// sets the width of "bar", so these ids and attribute names must agree with guest_page_html.
// location.replace puts the done page in place of this one in the history, so going back does not
// start the check again.
constexpr std::string_view kGuestScript = R"js(
(function () {
  'use strict';
  var root = document.getElementById('check');
  var bar = document.getElementById('bar');
  pnSolveCheck(root.getAttribute('data-challenge'),
               parseInt(root.getAttribute('data-difficulty'), 10),
               function (percent) { bar.style.width = percent + '%'; },
               function (answer) {
                 bar.style.width = '100%';
                 location.replace('/guest/done?turnstile=' + encodeURIComponent(answer));
               });
})();
)js";

std::string page_head(const PageTexts& texts, std::string_view nonce) {
  std::string html;
  html += "<!doctype html>\n<html lang=\"" + std::string(texts.language) + "\" dir=\"";
  html += right_to_left(texts.language) ? "rtl" : "ltr";
  html += "\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<meta name=\"color-scheme\" content=\"dark\">\n";
  html += "<title>" + escape_html(texts.title) + "</title>\n";
  // This nonce is the Content-Security-Policy one, which allows an inline block when the response
  // header names the same value. It has nothing to do with the number the solver counts up.
  html += "<style nonce=\"" + escape_html(nonce) + "\">" + std::string(kStyle) + "</style>\n";
  html += "</head>\n";
  return html;
}

}  // namespace

// The script defines pnSolveCheck and starts nothing by itself. The function tries the challenge,
// a dot and 0, 1, 2 and so on until the SHA-256 hash starts with the wanted number of zero bits,
// then passes that text to done; about 2^bits tries are expected. Progress is an estimate that
// levels off at 95: at 16 bits, 65536 tries show 60. The text and its padding must fit the
// 256-byte buffer, so it may have at most 247 characters of one byte each.
std::string_view check_solver_script() { return kSolverScript; }

std::string escape_html(std::string_view text) { return escape_text_for_html(text); }

// Uses the first language of the header alone, without weighing q values. "pt_BR.UTF-8" becomes
// "pt-br" and then "pt-BR"; an empty header or an unlisted language ends as "en".
std::string page_language(std::string_view accept_language) {
  auto first = accept_language.substr(0, accept_language.find_first_of(",;"));
  while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  std::string name(first);
  std::replace(name.begin(), name.end(), '_', '-');
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  name = name.substr(0, name.find('.'));

  const auto dash = name.find('-');
  const std::string primary = name.substr(0, dash);
  // Outside the cases below the region is dropped: "fr-ca" becomes "fr".
  std::string chosen = primary;
  if (primary == "zh") {
    chosen = "zh-CN";
    // rest views into name, which must not change while the loop runs. For "zh-hant-hk" it is
    // "hant-hk", and the first part already selects zh-TW; "zh-hans-sg" runs through both parts
    // and stays zh-CN.
    std::string_view rest = dash == name.npos ? "" : std::string_view(name).substr(dash + 1);
    while (!rest.empty()) {
      const auto part = rest.substr(0, rest.find('-'));
      if (part == "tw" || part == "hk" || part == "mo" || part == "hant") {
        chosen = "zh-TW";
        break;
      }
      rest = part.size() < rest.size() ? rest.substr(part.size() + 1) : "";
    }
  } else if (primary == "pt") {
    chosen = "pt-BR";
  } else if (primary == "iw") {
    // "iw" and, below, "in" are the older ISO 639 codes for Hebrew and Indonesian.
    chosen = "he";
  } else if (primary == "in") {
    chosen = "id";
  }
  // The lookup makes the result one of the tags in kTexts, whatever the header held.
  return std::string(texts_for(chosen).language);
}

std::string guest_page_html(std::string_view language, std::string_view challenge,
                            unsigned difficulty, std::string_view nonce) {
  const auto& texts = texts_for(language);
  std::string html = page_head(texts, nonce);
  // The browser undoes the escaping when the script reads the attribute, so the solver sees the
  // challenge as it was passed in.
  html += "<body>\n<main id=\"check\" data-challenge=\"" + escape_html(challenge) +
          "\" data-difficulty=\"" + std::to_string(difficulty) + "\">\n";
  html += "<h1>" + escape_html(texts.title) + "</h1>\n";
  html += "<p>" + escape_html(texts.working) + "</p>\n";
  html += "<div class=\"bar\" aria-hidden=\"true\"><span id=\"bar\"></span></div>\n";
  // The script stands after main so that both elements exist when it runs. Solver and guest script
  // share one script element and so one nonce.
  html += "</main>\n<script nonce=\"" + escape_html(nonce) + "\">" + std::string(kSolverScript) +
          std::string(kGuestScript) + "</script>\n</body>\n</html>\n";
  return html;
}

// This page runs no script and is not given the answer, so its text is the same whatever the
// check's outcome; the caller decides when to show it.
std::string guest_done_html(std::string_view language, std::string_view nonce) {
  const auto& texts = texts_for(language);
  std::string html = page_head(texts, nonce);
  html += "<body>\n<main>\n<h1>" + escape_html(texts.title) + "</h1>\n<p>" +
          escape_html(texts.done) + "</p>\n</main>\n</body>\n</html>\n";
  return html;
}

}  // namespace pn::hosting
