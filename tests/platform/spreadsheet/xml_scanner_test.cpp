// The worksheet XML scanner: the events it gives, fed in chunks of every
// size, and the malformed input it refuses.
#include "agent/platform/spreadsheet/xml_scanner.h"

#include <gtest/gtest.h>

namespace agent::platform::spreadsheet {
namespace {

// Writes events as text: <name a=v ...> for starts, </name> for ends, text as is.
class Recorder : public XmlHandler {
 public:
  std::string events;
  void start_element(std::string_view name, const char** attributes) override {
    events += "<" + std::string(name);
    // The attributes come as one flat array of name, value, name, value, ended by a null pointer.
    // So i steps by two, and an element without attributes ends the loop at once.
    for (size_t i = 0; attributes[i]; i += 2) events += " " + std::string(attributes[i]) + "=" + attributes[i + 1];
    events += ">";
  }
  void end_element(std::string_view name) override { events += "</" + std::string(name) + ">"; }
  // Text is appended without any mark between calls, so a run of text that arrives in several
  // pieces reads the same as one that arrives whole.
  void characters(std::string_view text) override { events += text; }
};

// Feeds xml in pieces of chunk bytes, which must be above zero or the loop would not advance.
// substr shortens the last piece. The closing empty feed with true tells the scanner that no more
// input follows, which is when a document such as "<a>" can be refused as unclosed.
std::string scan_in_chunks(std::string_view xml, size_t chunk, size_t max_depth = 64) {
  Recorder recorder;
  XmlScanner scanner(recorder, max_depth);
  for (size_t at = 0; at < xml.size(); at += chunk) {
    scanner.feed(xml.substr(at, chunk), false);
  }
  scanner.feed("", true);
  return recorder.events;
}

TEST(SpreadsheetXmlScanner, EventsDoNotDependOnChunking) {
  // The expected text fixes these rules: element names lose their prefix (x:ab gives ab) while
  // attribute names keep it (xml:space), "\r\n" and a lone "\r" become "\n", and a raw tab in an
  // attribute becomes a space while &#9; stays a tab.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!-- made by hand -->"
      "<x:root xmlns:x=\"urn:x\" a='1'><c r=\"A1\" t=\"s\" ><v>12</v></c><c r = \"B&amp;1\"/>"
      "<v></v><v>3</v ><x:ab>4</x:ab><w>5&amp;</w>"
      "<t xml:space=\"preserve\">줄&#10;바꿈 &lt;&gt;&quot;&apos;&#xAC00;\r\n끝\r</t><![CDATA[<raw> & \r\n]]>"
      "<e a=\"x&#9;y\tz\"/></x:root >\n";
  const std::string expected =
      "<root xmlns:x=urn:x a=1><c r=A1 t=s><v>12</v></c><c r=B&1></c>"
      "<v></v><v>3</v><ab>4</ab><w>5&</w>"
      "<t xml:space=preserve>줄\n바꿈 <>\"'가\n끝\n</t><raw> & \n<e a=x\ty z></e></root>";
  // Size 1 splits every tag, entity and multi-byte character; xml.size() passes the document in a
  // single feed.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, xml.size()}) {
    EXPECT_EQ(scan_in_chunks(xml, chunk), expected) << "chunk " << chunk;
  }
}

TEST(SpreadsheetXmlScanner, RefusesMalformedInput) {
  const struct {
    const char* xml;
    const char* reason;
  } cases[] = {
      {"<a><b></a></b>", "태그 짝이 맞지 않습니다"},
      {"<a>", "닫히지 않은 요소"},
      {"<a></a></a>", "여는 태그 없이"},
      {"<a></a><b></b>", "둘 이상"},
      {"text<a/>", "문서 요소 밖에"},
      {"<a/>text", "문서 요소 밖에"},
      {"", "문서 요소가 없습니다"},
      {"<a b=1/>", "따옴표가 없습니다"},
      {"<a b=\"1\"c=\"2\"/>", "공백이 없습니다"},
      {"<a b/>", "'='가 없습니다"},
      {"<a b=\"<\"/>", "'<'"},
      {"<a>&nbsp;</a>", "알 수 없는 엔티티"},
      {"<a>&#0;</a>", "문자 참조가 올바르지 않습니다"},
      {"<a>&#xD800;</a>", "문자 참조가 올바르지 않습니다"},
      {"<a>& b</a>", "엔티티가 올바르지 않습니다"},
      {"<1a/>", "요소 이름이 올바르지 않습니다"},
      {"<a><!ELEMENT x></a>", "알 수 없는 표시"},
      {"<a b=\"1\"", "끝나지 않았습니다"},
      {"<a><!-- open", "끝나지 않았습니다"},
  };
  for (const auto& c : cases) {
    // 1000 is longer than any case, so each input is refused both byte by byte and whole.
    for (size_t chunk : {size_t{1}, size_t{1000}}) {
      try {
        scan_in_chunks(c.xml, chunk);
        ADD_FAILURE() << "accepted: " << c.xml;
      } catch (const XmlScanError& error) {
        EXPECT_NE(error.reason.find(c.reason), std::string::npos) << c.xml << " gave " << error.reason;
      }
    }
  }
}

TEST(SpreadsheetXmlScanner, DoctypeAndDepthAreRefusedAsSuch) {
  try {
    scan_in_chunks("<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", 5);
    ADD_FAILURE();
  } catch (const XmlScanError& error) {
    EXPECT_TRUE(error.doctype);
  }
  // With a limit of 3, a, b and c fit exactly; the d inside c below is the fourth level and is
  // refused.
  EXPECT_EQ(scan_in_chunks("<a><b><c/></b></a>", 4, 3), "<a><b><c></c></b></a>");
  try {
    scan_in_chunks("<a><b><c><d/></c></b></a>", 4, 3);
    ADD_FAILURE();
  } catch (const XmlScanError& error) {
    EXPECT_TRUE(error.too_deep);
  }
}

TEST(SpreadsheetXmlScanner, GiantTokensCostLinearTime) {
  // One 8 MiB attribute fed in 4 KiB chunks: rescanning it whole for every
  // chunk would take seconds; the doubling rule keeps it to a few passes.
  std::string xml = "<a v=\"" + std::string(8 << 20, 'x') + "\">" + std::string(8 << 20, 'y') + "</a>";
  Recorder recorder;
  XmlScanner scanner(recorder, 8);
  // About 16 MiB in 4 KiB pieces makes some 4,100 feeds.
  for (size_t at = 0; at < xml.size(); at += 4096) scanner.feed(std::string_view(xml).substr(at, 4096), false);
  scanner.feed("", true);
  EXPECT_EQ(recorder.events, "<a v=" + std::string(8 << 20, 'x') + ">" + std::string(8 << 20, 'y') + "</a>");
}

}  // namespace
}  // namespace agent::platform::spreadsheet
