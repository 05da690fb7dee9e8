// Copyright 2026 The Scriva Importer Authors.
#include "platform/xml/xhtml_entities.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <string>

namespace scriva::platform {
namespace {

// clang-format off
constexpr std::array<XhtmlEntity, 253> kXhtmlEntities = {{
    // Latin-1 (xhtml-lat1.ent).
    {"nbsp", 160}, {"iexcl", 161}, {"cent", 162}, {"pound", 163}, {"curren", 164}, {"yen", 165},
    {"brvbar", 166}, {"sect", 167}, {"uml", 168}, {"copy", 169}, {"ordf", 170}, {"laquo", 171},
    {"not", 172}, {"shy", 173}, {"reg", 174}, {"macr", 175}, {"deg", 176}, {"plusmn", 177},
    {"sup2", 178}, {"sup3", 179}, {"acute", 180}, {"micro", 181}, {"para", 182}, {"middot", 183},
    {"cedil", 184}, {"sup1", 185}, {"ordm", 186}, {"raquo", 187}, {"frac14", 188}, {"frac12", 189},
    {"frac34", 190}, {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},
    {"Atilde", 195}, {"Auml", 196}, {"Aring", 197}, {"AElig", 198}, {"Ccedil", 199},
    {"Egrave", 200}, {"Eacute", 201}, {"Ecirc", 202}, {"Euml", 203}, {"Igrave", 204},
    {"Iacute", 205}, {"Icirc", 206}, {"Iuml", 207}, {"ETH", 208}, {"Ntilde", 209}, {"Ograve", 210},
    {"Oacute", 211}, {"Ocirc", 212}, {"Otilde", 213}, {"Ouml", 214}, {"times", 215},
    {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219}, {"Uuml", 220},
    {"Yacute", 221}, {"THORN", 222}, {"szlig", 223}, {"agrave", 224}, {"aacute", 225},
    {"acirc", 226}, {"atilde", 227}, {"auml", 228}, {"aring", 229}, {"aelig", 230}, {"ccedil", 231},
    {"egrave", 232}, {"eacute", 233}, {"ecirc", 234}, {"euml", 235}, {"igrave", 236},
    {"iacute", 237}, {"icirc", 238}, {"iuml", 239}, {"eth", 240}, {"ntilde", 241}, {"ograve", 242},
    {"oacute", 243}, {"ocirc", 244}, {"otilde", 245}, {"ouml", 246}, {"divide", 247},
    {"oslash", 248}, {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251}, {"uuml", 252},
    {"yacute", 253}, {"thorn", 254}, {"yuml", 255},
    // Symbols, mathematical symbols and Greek letters (xhtml-symbol.ent).
    {"fnof", 402}, {"Alpha", 913}, {"Beta", 914}, {"Gamma", 915}, {"Delta", 916}, {"Epsilon", 917},
    {"Zeta", 918}, {"Eta", 919}, {"Theta", 920}, {"Iota", 921}, {"Kappa", 922}, {"Lambda", 923},
    {"Mu", 924}, {"Nu", 925}, {"Xi", 926}, {"Omicron", 927}, {"Pi", 928}, {"Rho", 929},
    {"Sigma", 931}, {"Tau", 932}, {"Upsilon", 933}, {"Phi", 934}, {"Chi", 935}, {"Psi", 936},
    {"Omega", 937}, {"alpha", 945}, {"beta", 946}, {"gamma", 947}, {"delta", 948}, {"epsilon", 949},
    {"zeta", 950}, {"eta", 951}, {"theta", 952}, {"iota", 953}, {"kappa", 954}, {"lambda", 955},
    {"mu", 956}, {"nu", 957}, {"xi", 958}, {"omicron", 959}, {"pi", 960}, {"rho", 961},
    {"sigmaf", 962}, {"sigma", 963}, {"tau", 964}, {"upsilon", 965}, {"phi", 966}, {"chi", 967},
    {"psi", 968}, {"omega", 969}, {"thetasym", 977}, {"upsih", 978}, {"piv", 982}, {"bull", 8226},
    {"hellip", 8230}, {"prime", 8242}, {"Prime", 8243}, {"oline", 8254}, {"frasl", 8260},
    {"image", 8465}, {"weierp", 8472}, {"real", 8476}, {"trade", 8482}, {"alefsym", 8501},
    {"larr", 8592}, {"uarr", 8593}, {"rarr", 8594}, {"darr", 8595}, {"harr", 8596}, {"crarr", 8629},
    {"lArr", 8656}, {"uArr", 8657}, {"rArr", 8658}, {"dArr", 8659}, {"hArr", 8660},
    {"forall", 8704}, {"part", 8706}, {"exist", 8707}, {"empty", 8709}, {"nabla", 8711},
    {"isin", 8712}, {"notin", 8713}, {"ni", 8715}, {"prod", 8719}, {"sum", 8721}, {"minus", 8722},
    {"lowast", 8727}, {"radic", 8730}, {"prop", 8733}, {"infin", 8734}, {"ang", 8736},
    {"and", 8743}, {"or", 8744}, {"cap", 8745}, {"cup", 8746}, {"int", 8747}, {"there4", 8756},
    {"sim", 8764}, {"cong", 8773}, {"asymp", 8776}, {"ne", 8800}, {"equiv", 8801}, {"le", 8804},
    {"ge", 8805}, {"sub", 8834}, {"sup", 8835}, {"nsub", 8836}, {"sube", 8838}, {"supe", 8839},
    {"oplus", 8853}, {"otimes", 8855}, {"perp", 8869}, {"sdot", 8901}, {"lceil", 8968},
    {"rceil", 8969}, {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001}, {"rang", 9002},
    {"loz", 9674}, {"spades", 9824}, {"clubs", 9827}, {"hearts", 9829}, {"diams", 9830},
    // Markup-significant and internationalisation characters (xhtml-special.ent).
    {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62}, {"apos", 39}, {"OElig", 338}, {"oelig", 339},
    {"Scaron", 352}, {"scaron", 353}, {"Yuml", 376}, {"circ", 710}, {"tilde", 732}, {"ensp", 8194},
    {"emsp", 8195}, {"thinsp", 8201}, {"zwnj", 8204}, {"zwj", 8205}, {"lrm", 8206}, {"rlm", 8207},
    {"ndash", 8211}, {"mdash", 8212}, {"lsquo", 8216}, {"rsquo", 8217}, {"sbquo", 8218},
    {"ldquo", 8220}, {"rdquo", 8221}, {"bdquo", 8222}, {"dagger", 8224}, {"Dagger", 8225},
    {"permil", 8240}, {"lsaquo", 8249}, {"rsaquo", 8250}, {"euro", 8364},
}};
// clang-format on

// The longest name in the table ("thetasym").
constexpr std::size_t kLongestName = 8;

// Appends one declaration line. For {"nbsp", 160} it writes <!ENTITY nbsp "&#160;"> and a newline;
// for {"amp", 38} it writes <!ENTITY amp "&#38;#38;">, whose replacement text "&#38;" is read
// again at the reference and yields '&'.
void appendDeclaration(std::string& text, const XhtmlEntity& entity) {
  text += "<!ENTITY ";
  text += entity.name;
  text += " \"";
  // The replacement text is parsed again where the entity is used, so the
  // two characters that start markup need a second level of escaping.
  text += entity.codePoint == U'&' || entity.codePoint == U'<' ? "&#38;#" : "&#";
  // The code point is written in decimal, so the value ends up as a decimal character reference.
  text += std::to_string(static_cast<unsigned long>(entity.codePoint));
  text += ";\">\n";
}

std::string buildDeclarations() {
  std::string text;
  // 28 bytes is the longest line the table yields, e.g. <!ENTITY thetasym "&#977;"> with its
  // newline, so the string is allocated once.
  text.reserve(kXhtmlEntities.size() * 28);
  for (const XhtmlEntity& entity : kXhtmlEntities) appendDeclaration(text, entity);
  return text;
}

// Indexes of the table, ordered by name, for lookups.
std::array<std::uint8_t, kXhtmlEntities.size()> buildIndexByName() {
  std::array<std::uint8_t, kXhtmlEntities.size()> index;
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<std::uint8_t>(i);
  std::sort(index.begin(), index.end(), [](std::uint8_t a, std::uint8_t b) {
    return kXhtmlEntities[a].name < kXhtmlEntities[b].name;
  });
  return index;
}

// Every name in the table consists of ASCII letters and digits only ("sup2", "there4"), so a run
// of other characters can never match an entry.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// The span refers to a constexpr array with static storage, so it stays valid for the life of the
// program.
std::span<const XhtmlEntity> xhtmlEntities() { return kXhtmlEntities; }

std::string_view xhtmlEntityDeclarations() {
  // A function-local static is built on the first call, and C++ makes that initialisation
  // thread-safe; the returned view points into it for the life of the program.
  static const std::string declarations = buildDeclarations();
  return declarations;
}

std::string xhtmlEntityDeclarationsNamedIn(std::string_view text) {
  static const auto indexByName = buildIndexByName();
  std::bitset<kXhtmlEntities.size()> isNamed;
  // Each search resumes one byte past the last '&', so in "&&nbsp;" the second '&' is still
  // examined.
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && end - at <= kLongestName && isNameCharacter(text[end])) ++end;
    // This skips an empty name (as in "&#160;", where '#' is not a name character), text that ends
    // before a ';', and names followed by anything else. The size test comes first, so text[end]
    // is never read past the end.
    if (end == at + 1 || end >= text.size() || text[end] != ';') continue;
    const std::string_view name = text.substr(at + 1, end - at - 1);
    // lower_bound returns the first entry not less than the name, which need not be equal to it,
    // hence the equality check that follows.
    auto found = std::lower_bound(
        indexByName.begin(), indexByName.end(), name,
        [](std::uint8_t entry, std::string_view key) { return kXhtmlEntities[entry].name < key; });
    // Marking by table position means a name that appears many times is declared only once.
    if (found != indexByName.end() && kXhtmlEntities[*found].name == name) isNamed.set(*found);
  }
  std::string declarations;
  // Walking the bitset in table position order gives the same order as xhtmlEntityDeclarations().
  // If nothing was marked, the result is empty.
  for (std::size_t i = 0; i < kXhtmlEntities.size(); ++i) {
    if (isNamed.test(i)) appendDeclaration(declarations, kXhtmlEntities[i]);
  }
  return declarations;
}

}  // namespace scriva::platform
