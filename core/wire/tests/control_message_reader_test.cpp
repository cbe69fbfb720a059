// The reader's accept and refuse tables, checked through the canonical text of what was read.
#include <gtest/gtest.h>

#include <string>

#include "orbenvaile/wire/control_message.hpp"
#include "orbenvaile/wire/json_writer.hpp"

namespace orbenvaile::wire {
namespace {

// The canonical text of what the reader made of `text`, or "refused".
std::string reread(std::string_view text) {
    auto m = json::from_slice(text);
    if (!m) return "refused";
    auto v = json::to_value(*m);
    if (!v) return "unwritable";
    return json::to_text(*v);
}

struct Case {
    std::string in;
    std::string out;  // empty: the input is already canonical
};

TEST(ControlMessageReader, AcceptsLenientForms) {
    const Case cases[] = {
        {R"({"ping":{"_0":{"viewerTimeMs":5}}})", ""},
        {" \t\r\n{ \"ping\" :\n{ \"_0\" : { \"viewerTimeMs\" : 5 } } }\r\n ", R"({"ping":{"_0":{"viewerTimeMs":5}}})"},
        {R"({"ping":[{"viewerTimeMs":5}]})", R"({"ping":{"_0":{"viewerTimeMs":5}}})"},
        {R"({"ping":{"_0":[5]}})", R"({"ping":{"_0":{"viewerTimeMs":5}}})"},
        {R"({"ping":{"_0":{"viewerTimeMs":5},"x":[1,{"y":null}]}})", R"({"ping":{"_0":{"viewerTimeMs":5}}})"},
        {R"({"ping":{"x":{},"_0":{"extra":"z","viewerTimeMs":5,"more":[[],{},-1.5e3,true,false,null,"\u00e9"]}}})",
         R"({"ping":{"_0":{"viewerTimeMs":5}}})"},
        {R"({"p\u0069ng":{"\u005f0":{"viewer\u0054imeMs":5}}})", R"({"ping":{"_0":{"viewerTimeMs":5}}})"},
        // an unknown key may repeat; only fields are refused twice
        {R"({"ping":{"_0":{"a":1,"a":2,"viewerTimeMs":0}}})", R"({"ping":{"_0":{"viewerTimeMs":0}}})"},
        {R"({"ping":{"_0":{"viewerTimeMs":4294967295}}})", ""},
        {R"({"resize":{"_0":{"width":1440,"height":900}}})", R"({"resize":{"_0":{"height":900,"width":1440}}})"},
        {R"({"resize":{"_0":[1440,900]}})", R"({"resize":{"_0":{"height":900,"width":1440}}})"},
        {R"({"failure":{"_0":["denied"]}})", R"({"failure":{"_0":{"reason":"denied"}}})"},
        {R"({"audio":{"_0":{}}})", ""},
        {R"({"audio":{"_0":[]}})", R"({"audio":{"_0":{}}})"},
        {R"({"audio":{"_0":[true,null]}})", R"({"audio":{"_0":{"system":true}}})"},
        {R"({"controlStatus":{"_0":{}}})", ""},
        {R"({"controlStatus":{"_0":{"sharing":true}}})", ""},
        {R"({"frameRate":{"_0":{}}})", ""},
        {R"({"frameRate":{"_0":{"quietBelow":1,"maxFramesPerSecond":null}}})", R"({"frameRate":{"_0":{"quietBelow":1}}})"},
        {R"({"file":{"_0":{"id":1,"data":""}}})", R"({"file":{"_0":{"data":"","id":1}}})"},
        {R"({"file":{"_0":{"id":4294967295,"data":"AQ==","size":18446744073709551615}}})",
         R"({"file":{"_0":{"data":"AQ==","id":4294967295,"size":18446744073709551615}}})"},
        {R"({"share":{"_0":{}}})", ""},
        {R"({"draw":{"_0":{"stroke":3,"points":[]}}})", R"({"draw":{"_0":{"points":[],"stroke":3}}})"},
        {R"({"draw":{"_0":{"stroke":3,"points":[{"x":1,"y":2.5},[0.25,0]],"end":true}}})",
         R"({"draw":{"_0":{"end":true,"points":[{"x":1,"y":2.5},{"x":0.25,"y":0}],"stroke":3}}})"},
        {R"({"curtainState":{"_0":{"up":false,"refusal":null}}})", R"({"curtainState":{"_0":{"up":false}}})"},
        {R"({"cameraState":{"_0":{"source":0,"on":true}}})", R"({"cameraState":{"_0":{"on":true,"source":0}}})"},
        {R"({"cameraState":{"_0":{"source":255,"on":false,"name":"Ann"}}})",
         R"({"cameraState":{"_0":{"name":"Ann","on":false,"source":255}}})"},
        {R"({"pending":{"_0":{"timeoutSeconds":-1}}})", ""},
        {R"({"pending":{"_0":{"timeoutSeconds":30,"ringEnd":false}}})", R"({"pending":{"_0":{"ringEnd":false,"timeoutSeconds":30}}})"},
        {R"({"welcome":{"_0":{"proof":"AQ==","session":7,"udpPort":0,"displays":[]}}})",
         R"({"welcome":{"_0":{"displays":[],"proof":"AQ==","session":7,"udpPort":0}}})"},
        {R"({"welcome":{"_0":{"proof":"","session":1,"udpPort":65535,"displays":[{"id":1,"width":2,"height":3,"isMain":true,"scale":2}],"audio":{"codec":"opus","sampleRate":48000,"frameMs":20},"relayAuthorization":["AQ==",""],"control":false}}})",
         R"({"welcome":{"_0":{"audio":{"codec":"opus","frameMs":20,"sampleRate":48000},"control":false,"displays":[{"height":3,"id":1,"isMain":true,"width":2}],"proof":"","relayAuthorization":{"bindKey":"","ticket":"AQ=="},"session":1,"udpPort":65535}}})"},
        {R"({"codecs":{"_0":{"decoders":[]}}})", ""},
        {R"({"codecs":{"_0":[["hevc","h264"]]}})", R"({"codecs":{"_0":{"decoders":["hevc","h264"]}}})"},
        {R"({"challenge":{"_0":{"nonce":"AQID"}}})", ""},
        {R"({"auth":{"_0":{"proof":"AQID"}}})", ""},
        {R"({"auth":{"_0":{"proof":"AQID","account":null}}})", R"({"auth":{"_0":{"proof":"AQID"}}})"},
        {R"({"auth":{"_0":{"proof":"","account":{"uid":"u","publicKey":"AQ==","idToken":null}}}})",
         R"({"auth":{"_0":{"account":{"publicKey":"AQ==","uid":"u"},"proof":""}}})"},
        {R"({"auth":{"_0":{"proof":"","account":["u","AQ=="]}}})",
         R"({"auth":{"_0":{"account":{"publicKey":"AQ==","uid":"u"},"proof":""}}})"},
        {R"({"load":{"_0":{"cpu":1,"memory":0.5,"diskFree":-9223372036854775808,"diskRead":1e-400,"diskWrite":-1e-400}}})",
         R"({"load":{"_0":{"cpu":1,"diskFree":-9223372036854775808,"diskRead":0,"diskWrite":-0,"memory":0.5}}})"},
        {R"({"load":{"_0":{"cpu":0.1E1,"memory":2e-1,"diskFree":0,"diskRead":1.7976931348623157e308,"diskWrite":5E-324}}})",
         R"({"load":{"_0":{"cpu":1,"diskFree":0,"diskRead":1.7976931348623157e+308,"diskWrite":5e-324,"memory":0.2}}})"},
        {R"({"stream":{"_0":{"display":1,"width":1280,"height":800,"sourceWidth":2560,"sourceHeight":1600}}})",
         R"({"stream":{"_0":{"display":1,"height":800,"sourceHeight":1600,"sourceWidth":2560,"width":1280}}})"},
        {R"({"path":{"_0":{"kind":"satellite"}}})", ""},
        {R"({"input":{"_0":{"pointer":{"_0":{"phase":"move","x":0.5,"y":0.25,"clicks":0,"modifiers":0}}}}})",
         R"({"input":{"_0":{"pointer":{"_0":{"clicks":0,"modifiers":0,"phase":"move","x":0.5,"y":0.25}}}}})"},
        {R"({"input":{"_0":{"pointer":{"_0":{"phase":{"up":null},"button":null,"x":1,"y":0,"clicks":-1,"modifiers":18446744073709551615}}}}})",
         R"({"input":{"_0":{"pointer":{"_0":{"clicks":-1,"modifiers":18446744073709551615,"phase":"up","x":1,"y":0}}}}})"},
        {R"({"input":{"_0":{"pointer":{"_0":["down",{ "right" : null },0,0,2,131072]}}}})",
         R"({"input":{"_0":{"pointer":{"_0":{"button":"right","clicks":2,"modifiers":131072,"phase":"down","x":0,"y":0}}}}})"},
        {R"({"input":{"_0":{"text":{"_0":"h\u00e9llo"}}}})", "{\"input\":{\"_0\":{\"text\":{\"_0\":\"h\xC3\xA9llo\"}}}}"},
        {R"({"input":{"_0":{"text":["\ud83d\ude00\/"]}}})", "{\"input\":{\"_0\":{\"text\":{\"_0\":\"\xF0\x9F\x98\x80\\/\"}}}}"},
        {R"({"input":{"_0":{"key":{"_0":{"code":65535,"down":true,"isModifier":false,"modifiers":131072}}}}})", ""},
        {R"({"input":{"_0":{"scroll":{"_0":{"x":0,"y":1,"deltaX":-3.5,"deltaY":1e20,"modifiers":0}}}}})",
         R"({"input":{"_0":{"scroll":{"_0":{"deltaX":-3.5,"deltaY":1e+20,"modifiers":0,"x":0,"y":1}}}}})"},
        {R"({"hello":{"_0":{"version":3,"nonce":"AQID","size":{"width":1,"height":2},"wantsCursor":null,"extra":[1]}}})",
         R"({"hello":{"_0":{"nonce":"AQID","size":{"height":2,"width":1},"version":3}}})"},
        {R"({"hello":{"_0":[3,"AQID",[1,2]]}})", R"({"hello":{"_0":{"nonce":"AQID","size":{"height":2,"width":1},"version":3}}})"},
        {R"({"hello":{"_0":{"version":1870004225,"nonce":"","size":[0,0],"guest":{"name":"Ann","code":"x"},"relay":["r.example",65535],"wantsCursor":false}}})",
         R"({"hello":{"_0":{"guest":{"name":"Ann"},"nonce":"","relay":{"host":"r.example","port":65535},"size":{"height":0,"width":0},"version":1870004225,"wantsCursor":false}}})"},
        {R"({"hello":{"_0":{"version":-9223372036854775808,"nonce":"","size":[0,0],"guest":null,"relay":null}}})",
         R"({"hello":{"_0":{"nonce":"","size":{"height":0,"width":0},"version":-9223372036854775808}}})"},
        {R"({"ringEnd":{"_0":{"answeredElsewhere":false}}})", ""},
        {R"({"callAdd":{"_0":{"uid":"u1","name":"\u0000\u001f"}}})", R"({"callAdd":{"_0":{"name":"\u0000\u001f","uid":"u1"}}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reread(c.in), c.out.empty() ? c.in : c.out) << c.in;
    }
}

TEST(ControlMessageReader, SkipsDeepUnknownValuesWithoutRecursion) {
    constexpr int kDepth = 10000;
    const std::string arrays = std::string(kDepth, '[') + "1" + std::string(kDepth, ']');
    std::string objects;
    for (int i = 0; i < kDepth; ++i) objects += "{\"a\":";
    objects += "null" + std::string(kDepth, '}');
    const std::string mixed = std::string(kDepth, '[') + "{\"k\":" + std::string(kDepth, '[') + "\"s\"" +
                              std::string(kDepth, ']') + "}" + std::string(kDepth, ']');
    for (const std::string& deep : {arrays, objects, mixed}) {
        EXPECT_EQ(reread(R"({"ping":{"_0":{"u":)" + deep + R"(,"viewerTimeMs":5}}})"),
                  R"({"ping":{"_0":{"viewerTimeMs":5}}})");
        EXPECT_EQ(reread(R"({"ping":{"z":)" + deep + R"(,"_0":[5]}})"), R"({"ping":{"_0":{"viewerTimeMs":5}}})");
    }
    // As deep as an admitted frame (1 MiB) allows: a recursive skipper would run out of stack here.
    constexpr int kFrameDepth = 500000;
    EXPECT_EQ(reread(R"({"ping":{"_0":{"u":)" + std::string(kFrameDepth, '[') + std::string(kFrameDepth, ']') +
                     R"(,"viewerTimeMs":5}}})"),
              R"({"ping":{"_0":{"viewerTimeMs":5}}})");
    // Unbalanced or malformed deep values are still refused.
    EXPECT_EQ(reread(R"({"ping":{"_0":{"u":)" + std::string(kDepth, '[') + R"(,"viewerTimeMs":5}}})"), "refused");
    EXPECT_EQ(reread(R"({"ping":{"_0":{"u":)" + std::string(kDepth, '[') + std::string(kDepth - 1, ']') +
                     R"(,"viewerTimeMs":5}}})"),
              "refused");
    EXPECT_EQ(reread(R"({"ping":{"_0":{"u":)" + std::string(kDepth, '[') + "}" + std::string(kDepth, ']') +
                     R"(,"viewerTimeMs":5}}})"),
              "refused");
}

TEST(ControlMessageReader, RefusesTable) {
    const std::string refused[] = {
        // shape of the message
        "",
        " \n\t\r ",
        R"("ping")",
        "{}",
        "[]",
        "null",
        R"({"Ping":{"_0":{"viewerTimeMs":5}}})",
        R"({"nope":{"_0":{}}})",
        R"({"ping":{"_0":{"viewerTimeMs":5}},"pong":{}})",
        R"({"ping":{"_0":{"viewerTimeMs":5}}} x)",
        R"({"ping":{"_0":{"viewerTimeMs":5}}}{})",
        "\xEF\xBB\xBF{\"ping\":{\"_0\":{\"viewerTimeMs\":5}}}",
        R"({"ping":{"_0":{"viewerTimeMs":5}})",
        R"({"ping" {"_0":{"viewerTimeMs":5}}})",
        R"({ping:{"_0":{"viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"viewerTimeMs":5}},})",
        // the wrapper
        R"({"ping":{}})",
        R"({"ping":[]})",
        R"({"ping":null})",
        R"({"ping":5})",
        R"({"ping":[{"viewerTimeMs":5},{}]})",
        R"({"ping":{"_0":{"viewerTimeMs":5},"_0":{"viewerTimeMs":6}}})",
        R"({"ping":{"_0":{"viewerTimeMs":5},}})",
        // fields
        R"({"ping":{"_0":{}}})",
        R"({"ping":{"_0":{"viewerTimeMs":null}}})",
        R"({"ping":{"_0":{"viewerTimeMs":5,"viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"viewerTimeMs":5,"viewer\u0054imeMs":5}}})",
        R"({"pending":{"_0":{"timeoutSeconds":1,"ringEnd":null,"ringEnd":true}}})",
        R"({"ping":{"_0":{5:1,"viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"viewerTimeMs":5,}}})",
        R"({"ping":{"_0":[5,]}})",
        R"({"ping":{"_0":[5,6]}})",
        R"({"ping":{"_0":"5"}})",
        // integers
        R"({"ping":{"_0":{"viewerTimeMs":5.0}}})",
        R"({"ping":{"_0":{"viewerTimeMs":5e0}}})",
        R"({"ping":{"_0":{"viewerTimeMs":-0}}})",
        R"({"ping":{"_0":{"viewerTimeMs":-1}}})",
        R"({"ping":{"_0":{"viewerTimeMs":4294967296}}})",
        R"({"ping":{"_0":{"viewerTimeMs":05}}})",
        R"({"ping":{"_0":{"viewerTimeMs":+5}}})",
        R"({"ping":{"_0":{"viewerTimeMs":"5"}}})",
        R"({"ping":{"_0":{"viewerTimeMs":true}}})",
        R"({"pending":{"_0":{"timeoutSeconds":-0}}})",
        R"({"pending":{"_0":{"timeoutSeconds":9223372036854775808}}})",
        R"({"pending":{"_0":{"timeoutSeconds":-9223372036854775809}}})",
        R"({"file":{"_0":{"id":1,"data":"","size":18446744073709551616}}})",
        R"({"cameraState":{"_0":{"source":256,"on":true}}})",
        R"({"welcome":{"_0":{"proof":"","session":1,"udpPort":65536,"displays":[]}}})",
        R"({"welcome":{"_0":{"proof":"","session":1,"udpPort":1,"displays":[],"datagramSize":4294967296}}})",
        // floating point
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":.5,"y":0}]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":1.,"y":0}]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":1e,"y":0}]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":-,"y":0}]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":inf,"y":0}]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":NaN,"y":0}]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":1e400,"y":0}]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":-1.8e308,"y":0}]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":0}]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[[1]]}}})",
        R"({"draw":{"_0":{"stroke":1,"points":[{"x":0,"y":0},]}}})",
        R"({"draw":{"_0":{"stroke":1}}})",
        // texts
        R"({"clipboard":{"_0":{"text":"\ud83d"}}})",
        R"({"clipboard":{"_0":{"text":"\ude00"}}})",
        R"({"clipboard":{"_0":{"text":"\ud83d\u0041"}}})",
        R"({"clipboard":{"_0":{"text":"\ud83dx"}}})",
        R"({"clipboard":{"_0":{"text":"\x"}}})",
        R"({"clipboard":{"_0":{"text":"\u12G4"}}})",
        R"({"clipboard":{"_0":{"text":"\u12"}}})",
        R"({"clipboard":{"_0":{"text":'a'}}})",
        R"({"clipboard":{"_0":{"text":5}}})",
        R"({"clipboard":{"_0":{"text":null}}})",
        "{\"clipboard\":{\"_0\":{\"text\":\"a\tb\"}}}",
        "{\"clipboard\":{\"_0\":{\"text\":\"a\x01\"}}}",
        "{\"clipboard\":{\"_0\":{\"text\":\"\xC0\x80\"}}}",
        "{\"clipboard\":{\"_0\":{\"text\":\"\xED\xA0\x80\"}}}",
        "{\"clipboard\":{\"_0\":{\"text\":\"\xF4\x90\x80\x80\"}}}",
        "{\"clipboard\":{\"_0\":{\"text\":\"\xE2\x82\"}}}",
        "{\"clipboard\":{\"_0\":{\"text\":\"\x80\"}}}",
        "{\"clipboard\":{\"_0\":{\"text\":\"\xFF\"}}}",
        R"({"clipboard":{"_0":{"text":"open}}})",
        // bytes
        R"({"file":{"_0":{"id":1,"data":"AQ"}}})",
        R"({"file":{"_0":{"id":1,"data":"AR=="}}})",
        R"({"file":{"_0":{"id":1,"data":"A Q=="}}})",
        R"({"file":{"_0":{"id":1,"data":"AQ==\n"}}})",
        R"({"file":{"_0":{"id":1,"data":"AQ-_"}}})",
        R"({"file":{"_0":{"id":1,"data":[1]}}})",
        R"({"file":{"_0":{"id":1}}})",
        R"({"file":{"_0":{"data":""}}})",
        R"({"auth":{"_0":{"proof":"","account":{"uid":"u","publicKey":"AQI"}}}})",
        R"({"auth":{"_0":{"proof":"","account":{"uid":"u"}}}})",
        // malformed values under unknown keys
        R"({"ping":{"_0":{"x":[1,],"viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"x":{"a"},"viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"x":{"a":1,},"viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"x":"\ud800","viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"x":01,"viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"x":tru,"viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"x":nul,"viewerTimeMs":5}}})",
        R"({"ping":{"_0":{"x":[1 2],"viewerTimeMs":5}}})",
        R"({"ping":{"x":,"_0":[5]}})",
        // names and input cases
        R"({"input":{"_0":"text"}})",
        R"({"input":{"_0":{}}})",
        R"({"input":{"_0":["text"]}})",
        R"({"input":{"_0":{"text":null}}})",
        R"({"input":{"_0":{"text":{"_0":null}}}})",
        R"({"input":{"_0":{"text":{"_0":5}}}})",
        R"({"input":{"_0":{"mouse":{"_0":{}}}}})",
        R"({"input":{"_0":{"text":{"_0":"a"},"text":{"_0":"b"}}}})",
        R"({"input":{"_0":{"text":{"_0":"a"},"key":{"_0":{"code":1,"down":true,"isModifier":false,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":["move",null,0,0,0,0]}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":"Move","x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":"drag","x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":2,"x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":{"up":1},"x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":{"up":null,"down":null},"x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":["up"],"x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":{},"x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":"move","button":"back","x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":"move","button":"Left","x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":"move","y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":"move","x":0,"x":0,"y":0,"clicks":0,"modifiers":0}}}}})",
        R"({"input":{"_0":{"pointer":{"_0":{"phase":"move","x":0,"y":0,"clicks":0,"modifiers":-1}}}}})",
        R"({"input":{"_0":{"key":{"_0":{"code":65536,"down":true,"isModifier":false,"modifiers":0}}}}})",
        R"({"input":{"_0":{"key":{"_0":{"code":65.0,"down":true,"isModifier":false,"modifiers":0}}}}})",
        R"({"input":{"_0":{"key":{"_0":{"code":65,"down":true,"modifiers":0}}}}})",
        R"({"input":{"_0":{"key":{"_0":{"code":65,"down":1,"isModifier":false,"modifiers":0}}}}})",
        R"({"input":{"_0":{"scroll":{"_0":{"x":0,"y":0,"deltaX":0,"modifiers":0}}}}})",
        // required fields of the set-up and feature kinds
        R"({"welcome":{"_0":{"session":1,"udpPort":1,"displays":[]}}})",
        R"({"welcome":{"_0":{"proof":"","session":1,"udpPort":1}}})",
        R"({"welcome":{"_0":{"proof":"","session":1,"udpPort":1,"displays":[{"id":1,"width":2,"height":3}]}}})",
        R"({"welcome":{"_0":{"proof":"","session":1,"udpPort":1,"displays":[],"audio":{"codec":"opus"}}}})",
        R"({"welcome":{"_0":{"proof":"","session":1,"udpPort":1,"displays":[],"relayAuthorization":{"ticket":""}}}})",
        R"({"access":{"_0":{"salt":"","iterations":1,"share":""}}})",
        R"({"codecs":{"_0":{}}})",
        R"({"codecs":{"_0":{"decoders":["hevc",1]}}})",
        R"({"failure":{"_0":[]}})",
        R"({"failure":{"_0":["denied","x"]}})",
        R"({"ringEnd":{"_0":{}}})",
        R"({"callAdd":{"_0":{"uid":"u"}}})",
        R"({"hello":{"_0":{"version":3,"nonce":"AQID"}}})",
        R"({"hello":{"_0":[3,"AQID"]}})",
        R"({"hello":{"_0":{"version":3.0,"nonce":"AQID","size":[1,2]}}})",
        R"({"hello":{"_0":{"version":3,"nonce":"AQID","size":{"width":1e3,"height":2}}}})",
        R"({"hello":{"_0":{"version":3,"nonce":"AQID","size":[1,2],"relay":{"host":"h","port":70000}}}})",
        R"({"hello":{"_0":{"version":3,"nonce":"AQID","size":[1,2],"guest":{}}}})",
        R"({"hello":{"_0":{"version":3,"nonce":"AQID","size":[1,2],"guest":"Ann"}}})",
    };
    for (const std::string& text : refused) EXPECT_EQ(reread(text), "refused") << text;
}

TEST(ControlMessageReader, VariantIndexIsExact) {
    for (std::size_t i = 0; i < kControlKindKeys.size(); ++i) EXPECT_EQ(json::variant_index(kControlKindKeys[i]), i);
    EXPECT_EQ(json::variant_index("hello"), 0u);
    EXPECT_EQ(json::variant_index("ringEnd"), 30u);
    using namespace std::string_view_literals;
    for (std::string_view bad : {""sv, "Hello"sv, "hello "sv, "ping\0"sv, "fileack"sv, "input0"sv}) {
        EXPECT_FALSE(json::variant_index(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace orbenvaile::wire
