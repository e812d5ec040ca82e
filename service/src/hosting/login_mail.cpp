/*
 * Builds the sign-in message from a fixed table of texts, one entry per language.
 * login_code_mail() picks an entry, puts the code in place of the marker and joins the parts into
 * a plain-text body. The result owns copies of all its text, so it does not depend on how long the
 * arguments live.
 */
#include "hosting/login_mail.hpp"

#include <array>
#include <string>

namespace pn::hosting {

namespace {

// The views point at string literals, which last as long as the program.
struct MailTexts {
  std::string_view language;
  std::string_view subject;
  std::string_view code_line;  // {code} stands for the code
  // Fixed text: the 10 minutes do not follow the configured lifetime of a code.
  std::string_view validity;
};

// English must stay first, because the lookup falls back to the first entry. The count must match
// the list: a larger one would leave empty entries at the end, which an empty language would match
// and whose missing {code} would make replace() throw.
constexpr std::array<MailTexts, 20> kTexts = {{
    {"en", "Your PixelNook sign-in code", "Your sign-in code is: {code}",
     "It is valid for 10 minutes. If you didn't ask for it, you can ignore this email."},
    {"zh-CN", "您的 PixelNook 登录验证码", "您的登录验证码是：{code}",
     "验证码 10 分钟内有效。如果这不是您本人的请求，请忽略此邮件。"},
    {"zh-TW", "您的 PixelNook 登入驗證碼", "您的登入驗證碼是：{code}",
     "驗證碼 10 分鐘內有效。如果這不是您本人的請求，請忽略此郵件。"},
    {"es", "Tu código de inicio de sesión de PixelNook", "Tu código de inicio de sesión es: {code}",
     "Es válido durante 10 minutos. Si no lo has solicitado, puedes ignorar este correo."},
    {"pt-BR", "Seu código de acesso ao PixelNook", "Seu código de acesso é: {code}",
     "Ele vale por 10 minutos. Se você não o solicitou, pode ignorar este e-mail."},
    {"fr", "Votre code de connexion PixelNook", "Votre code de connexion\u00a0: {code}",
     "Il est valable 10 minutes. Si vous ne l’avez pas demandé, vous pouvez ignorer cet e-mail."},
    {"de", "Dein PixelNook-Anmeldecode", "Dein Anmeldecode lautet: {code}",
     "Er ist 10 Minuten gültig. Wenn du ihn nicht angefordert hast, kannst du diese E-Mail "
     "ignorieren."},
    {"ja", "PixelNook のサインインコード", "サインインコード：{code}",
     "このコードの有効期限は 10 分です。お心当たりがない場合は、このメールを無視してください。"},
    {"ko", "PixelNook 로그인 코드", "로그인 코드: {code}",
     "이 코드는 10분 동안 유효합니다. 요청하지 않으셨다면 이 이메일을 무시하셔도 됩니다."},
    {"ru", "Ваш код входа в PixelNook", "Ваш код входа: {code}",
     "Он действует 10 минут. Если вы его не запрашивали, просто проигнорируйте это письмо."},
    {"uk", "Ваш код входу в PixelNook", "Ваш код входу: {code}",
     "Він дійсний 10 хвилин. Якщо ви його не запитували, просто проігноруйте цей лист."},
    {"id", "Kode masuk PixelNook Anda", "Kode masuk Anda: {code}",
     "Kode ini berlaku selama 10 menit. Jika Anda tidak memintanya, abaikan email ini."},
    {"hi", "आपका PixelNook साइन-इन कोड", "आपका साइन-इन कोड है: {code}",
     "यह 10 मिनट तक मान्य है। अगर आपने इसका अनुरोध नहीं किया है, तो इस ईमेल को अनदेखा कर दें।"},
    {"tr", "PixelNook giriş kodunuz", "Giriş kodunuz: {code}",
     "Kod 10 dakika geçerlidir. Bu kodu siz istemediyseniz bu e-postayı yok sayabilirsiniz."},
    {"vi", "Mã đăng nhập PixelNook của bạn", "Mã đăng nhập của bạn là: {code}",
     "Mã có hiệu lực trong 10 phút. Nếu bạn không yêu cầu mã này, hãy bỏ qua email này."},
    {"it", "Il tuo codice di accesso a PixelNook", "Il tuo codice di accesso è: {code}",
     "È valido per 10 minuti. Se non l’hai richiesto, puoi ignorare questa email."},
    {"pl", "Twój kod logowania do PixelNook", "Twój kod logowania: {code}",
     "Jest ważny przez 10 minut. Jeśli nie prosiłeś o niego, zignoruj tę wiadomość."},
    {"ar", "رمز تسجيل الدخول إلى PixelNook", "رمز تسجيل الدخول الخاص بك: {code}",
     "الرمز صالح لمدة 10 دقائق. إذا لم تطلبه، يمكنك تجاهل هذه الرسالة."},
    {"he", "קוד הכניסה שלך ל-PixelNook", "קוד הכניסה שלך: {code}",
     "הקוד בתוקף למשך 10 דקות. אם לא ביקשת אותו, אפשר להתעלם מהודעה זו."},
    {"fa", "کد ورود شما به PixelNook", "کد ورود شما: {code}",
     "این کد به مدت ۱۰ دقیقه معتبر است. اگر آن را درخواست نکرده‌اید، این ایمیل را نادیده "
     "بگیرید."},
}};

}  // namespace

MailMessage login_code_mail(std::string_view to, std::string_view language, std::string_view code) {
  const MailTexts* texts = &kTexts.front();
  for (const auto& candidate : kTexts) {
    // The match is exact, case included: "pt-BR" is found, while "pt" or "PT-BR" gets English.
    // Each language appears once, so going on after a match changes nothing.
    if (candidate.language == language) texts = &candidate;
  }
  std::string line(texts->code_line);
  // 6 is the length of "{code}", which every code_line must contain. With the code 123456 the
  // English line becomes "Your sign-in code is: 123456".
  line.replace(line.find("{code}"), 6, code);
  // The language comes from the entry, not from the caller, so a message that fell back to English
  // is labelled "en". compose_mail() writes it as Content-Language and turns the "\n" line ends
  // into CRLF.
  return MailMessage{std::string(to), std::string(texts->subject),
                     line + "\n\n" + std::string(texts->validity) + "\n",
                     std::string(texts->language)};
}

}  // namespace pn::hosting
