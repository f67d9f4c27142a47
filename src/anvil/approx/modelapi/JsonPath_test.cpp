// Member paths in JSON documents, and the information text written by the initial-model
// setter when the path meets a value that is no object.

#include "anvil/approx/modelapi/JsonPath.h"

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/QXErrorDescriptionImpl.h"
#include "toolbox/exception/Exception.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::k4core::qx::jsonFindPath;
namespace ex = qv::toolbox::exception;

// Written without any spacing, so a whole document can be compared as one string.
std::string compact(const rapidjson::Value& v) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  v.Accept(w);
  return b.GetString();
}

// Gives the exception's text, or a marker when nothing was thrown, so a missing failure shows up
// as a plain text mismatch.
std::string failure(rapidjson::Document& d, const std::vector<std::string>& path, bool allocate) {
  try {
    jsonFindPath(d, path, allocate ? &d.GetAllocator() : nullptr);
  } catch (const ex::WrongArgumentException& e) {
    return e.what();
  }
  return "no failure";
}

TEST(JsonFindPath, FollowsCreatesAndRefuses) {
  rapidjson::Document d;
  d.Parse("{\"a\":{\"b\":1},\"s\":\"text\"}");
  // Compared by address: an empty path must give the root itself, not an equal value.
  EXPECT_EQ(&d, &jsonFindPath(d, {}, nullptr));
  EXPECT_EQ(1, jsonFindPath(d, {"a", "b"}, nullptr).GetInt());
  EXPECT_EQ("Invalid JSON structure: the requested object member does not exist.", failure(d, {"a", "c"}, false));
  // An allocator permits adding members, but an existing value that is no object is still refused
  // and not replaced.
  EXPECT_EQ("Invalid JSON structure: the object is expected.", failure(d, {"s", "x"}, true));
  EXPECT_EQ("Invalid JSON structure: the object is expected.", failure(d, {"a", "b", "c"}, true));
  rapidjson::Value& created = jsonFindPath(d, {"a", "x", "y"}, &d.GetAllocator());
  EXPECT_TRUE(created.IsNull());
  // The whole text also proves that the refused paths above left the document as it was.
  EXPECT_EQ("{\"a\":{\"b\":1,\"x\":{\"y\":null}},\"s\":\"text\"}", compact(d));
}

TEST(InitialModelInfo, RefusesATargetWhosePathIsNoObjectAndKeepsItsText) {
  QXApproxModelImpl model, initial;
  model.info = "{\"ModelInfo\":[1]}";
  initial.info = "{\"a\":1}";
  QXErrorDescriptionImpl* error = nullptr;
  // The call reports failure by 0 and hands over an error object, which the test deletes.
  EXPECT_EQ(0, QXApproxModelUnsafeSetInitialModelInfo(&model, &initial, &error));
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(10, error->code);
  EXPECT_EQ("Invalid JSON structure: the object is expected.", error->message);
  delete error;
  EXPECT_EQ("{\"ModelInfo\":[1]}", model.info);

  // An initial text that does not parse: the byte offset of the error is named.
  initial.info = "{\"a\":}";
  model.info = "{}";
  EXPECT_EQ(0, QXApproxModelUnsafeSetInitialModelInfo(&model, &initial, &error));
  ASSERT_NE(nullptr, error);
  // Counted from 0, the closing brace in {"a":} is byte 5, where a value was expected.
  EXPECT_EQ("Failed to parse initial model info: Invalid value. (5)", error->message);
  delete error;

  // Arrays stay on one line; numbers are cut after 15 decimals (the writer truncates).
  initial.info = "{\"v\":[1,2.5],\"x\":0.1234567890123456789}";
  EXPECT_EQ(1, QXApproxModelUnsafeSetInitialModelInfo(&model, &initial, &error));
  // The variable still held the deleted error before this call, so null here shows that success
  // resets it.
  EXPECT_EQ(nullptr, error);
  EXPECT_EQ(
      "{\n  \"ModelInfo\": {\n    \"Builder\": {\n      \"Initial Model\": {\n        \"v\": [1, 2.5],\n"
      "        \"x\": 0.123456789012345\n      }\n    }\n  }\n}",
      model.info);
}

}  // namespace
