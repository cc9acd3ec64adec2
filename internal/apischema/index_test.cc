#include "internal/apischema/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"

namespace vantor::apischema {
namespace {

const Index& index() {
  auto idx = Load();
  EXPECT_TRUE(idx.ok()) << idx.error().Message();
  return **idx;
}

std::vector<std::string> ids(const std::vector<Endpoint>& eps) {
  std::vector<std::string> out;
  for (const auto& e : eps) out.push_back(e.ID);
  return out;
}

// A discovery document as kept in the repository (third_party/discovery).
jsonx::Value discoveryDocument(const std::string& name) {
  std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/third_party/discovery/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name << " missing";
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = jsonx::Parse(ss.str());
  EXPECT_TRUE(doc.ok()) << name;
  return doc.ok() ? *doc : jsonx::Value::EmptyObject();
}

void collectMethodIDs(const jsonx::Value& resources, std::set<std::string>& out) {
  for (const auto& r : resources.members()) {
    if (const jsonx::Value* methods = r.value.Find("methods"))
      for (const auto& m : methods->members()) out.insert(m.value.Get("id").string_value());
    if (const jsonx::Value* nested = r.value.Find("resources")) collectMethodIDs(*nested, out);
  }
}

std::string textOrEmpty(const jsonx::Value& v) { return v.is_string() ? v.string_value() : ""; }

// First in the file so that, run alone or first, the threads race for the first decoding.
TEST(APISchemaLoad, ConcurrentFirstUseSharesOneIndex) {
  std::vector<const Index*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] {
      auto r = Load();
      if (r.ok()) got[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const Index* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(*Load(), got[0]);
}

TEST(APISchemaLoad, EmbeddedDocumentIsTheCommittedOne) {
  std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/internal/apischema/api_schema_index.json", std::ios::binary);
  ASSERT_TRUE(in) << "api_schema_index.json missing";
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_TRUE(ss.str() == EmbeddedDocument()) << "run scripts/gen-api-schema-index.py";
}

TEST(APISchemaLoad, HoldsTheIndexedRevisionsAndCounts) {
  const Index& idx = index();
  EXPECT_EQ(idx.SchemaVersion, 1);
  struct Row {
    std::string name, version, revision;
    size_t endpoints, types;
  };
  const std::vector<Row> want = {
      {"androiddeveloperidstatus", "v1", "20261019", 1, 1},
      {"androidpublisher", "v3", "20260601", 148, 393},
      {"checks", "v1alpha", "20260531", 15, 64},
      {"gamesconfiguration", "v1configuration", "20260514", 10, 10},
      {"gamesmanagement", "v1management", "20260514", 18, 13},
      {"playcustomapp", "v1", "20260531", 1, 2},
      {"playdeveloperreporting", "v1beta1", "20260531", 21, 50},
      {"playintegrity", "v1", "20260531", 3, 25},
  };
  ASSERT_EQ(idx.APIs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const API& a = idx.APIs[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(a.Name, want[i].name);
    EXPECT_EQ(a.Version, want[i].version);
    EXPECT_EQ(a.Revision, want[i].revision);
    EXPECT_EQ(a.DiscoveryURL, "https://" + a.Name + ".googleapis.com/$discovery/rest?version=" + a.Version);
    EXPECT_EQ(a.BaseURL, "https://" + a.Name + ".googleapis.com/");
    EXPECT_EQ(a.ServicePath, "");
    auto eps = idx.FindEndpoints({a.Name, "", ""});
    auto tys = idx.FindTypes({a.Name, "", ""});
    ASSERT_TRUE(eps.ok() && tys.ok());
    EXPECT_EQ(eps->size(), want[i].endpoints);
    EXPECT_EQ(tys->size(), want[i].types);
  }
  EXPECT_EQ(idx.Endpoints.size(), 217u);
  EXPECT_EQ(idx.Types.size(), 558u);
}

TEST(APISchemaLoad, AndroidPublisherHoldsItsDocumentAndSupplement) {
  const Index& idx = index();
  const jsonx::Value doc = discoveryDocument("androidpublisher-v3.json");
  const jsonx::Value sup = discoveryDocument("androidpublisher-v3-supplement.json");
  ASSERT_TRUE(doc.Has("resources") && sup.Has("methods") && sup.Has("schemas"));

  // One endpoint per method of the document and of the supplement, none twice.
  std::set<std::string> want_ids;
  collectMethodIDs(doc.Get("resources"), want_ids);
  for (const auto& m : sup.Get("methods").members()) EXPECT_TRUE(want_ids.insert(m.key).second) << m.key;
  auto eps = idx.FindEndpoints({"androidpublisher", "", ""});
  ASSERT_TRUE(eps.ok());
  auto got_ids = ids(*eps);
  EXPECT_EQ(std::set<std::string>(got_ids.begin(), got_ids.end()), want_ids);
  EXPECT_EQ(got_ids.size(), 148u);

  // Each supplement method as the supplement describes it.
  for (const auto& [id, m] : sup.Get("methods").members()) {
    SCOPED_TRACE(id);
    auto e = std::find_if(eps->begin(), eps->end(), [&, &id = id](const Endpoint& x) { return x.ID == id; });
    ASSERT_NE(e, eps->end());
    EXPECT_EQ(e->HTTPMethod, m.Get("httpMethod").string_value());
    EXPECT_EQ(e->Path, m.Get("path").string_value());
    std::vector<std::string> order;
    for (const auto& n : m.Get("parameterOrder").items()) order.push_back(n.string_value());
    EXPECT_EQ(e->ParameterOrder, order);
    EXPECT_EQ(e->RequestType, textOrEmpty(m.Get("request")));
    EXPECT_EQ(e->ResponseType, textOrEmpty(m.Get("response")));
    EXPECT_EQ(e->Scopes, std::vector<std::string>{"https://www.googleapis.com/auth/androidpublisher"});
    const std::string upload = textOrEmpty(m.Get("mediaUploadPath"));
    if (upload.empty()) {
      EXPECT_FALSE(e->MediaUpload.has_value());
    } else {
      ASSERT_TRUE(e->MediaUpload.has_value());
      EXPECT_EQ(e->MediaUpload->SimplePath, "/" + upload);
      EXPECT_EQ(e->MediaUpload->ResumablePath, "");
    }
    // Every parameter but the client library's media handle, sorted by name.
    std::vector<std::string> want_params;
    for (const auto& p : m.Get("parameters").members())
      if (p.key != "body") want_params.push_back(p.key);
    std::sort(want_params.begin(), want_params.end());
    std::vector<std::string> got_params;
    for (const auto& p : e->Parameters) got_params.push_back(p.Name);
    EXPECT_EQ(got_params, want_params);
  }

  // One type per schema of the document and of the supplement; a name both define keeps the
  // document's definition.
  std::set<std::string> want_types;
  for (const auto& t : doc.Get("schemas").members()) want_types.insert(t.key);
  std::vector<std::string> both;
  for (const auto& t : sup.Get("schemas").members())
    if (!want_types.insert(t.key).second) both.push_back(t.key);
  EXPECT_EQ(both, std::vector<std::string>{"Money"});
  auto tys = idx.FindTypes({"androidpublisher", "", ""});
  ASSERT_TRUE(tys.ok());
  std::set<std::string> got_types;
  for (const auto& t : *tys) got_types.insert(t.Name);
  EXPECT_EQ(got_types, want_types);
  EXPECT_EQ(tys->size(), 393u);
  auto definition = [&](const std::string& name) -> std::string {
    for (const auto& t : *tys) {
      if (t.Name != name) continue;
      auto v = jsonx::Parse(t.Definition.raw_text());
      return v.ok() ? jsonx::Marshal(v->SortKeys(true)) : "unparsable";
    }
    return "absent";
  };
  auto sorted = [](jsonx::Value v) { return jsonx::Marshal(v.SortKeys(true)); };
  EXPECT_EQ(definition("Money"), sorted(doc.Get("schemas").Get("Money")));
  EXPECT_EQ(definition("OrdersReviewRefundRequest"), sorted(sup.Get("schemas").Get("OrdersReviewRefundRequest")));
  EXPECT_EQ(definition("EnrollAppRequest"), sorted(sup.Get("schemas").Get("EnrollAppRequest")));
}

TEST(APISchemaLoad, DecodesEveryRecordAsTheDocumentWritesIt) {
  // Encoding the decoded records gives back the document's records, apart from the parameter
  // entries the index does not read.
  auto doc = jsonx::Parse(EmbeddedDocument());
  ASSERT_TRUE(doc.ok());
  const Index& idx = index();
  auto same = [](jsonx::Value got, jsonx::Value want) {
    return jsonx::Marshal(got.SortKeys(true)) == jsonx::Marshal(want.SortKeys(true));
  };
  const auto& apis = doc->Get("apis").items();
  ASSERT_EQ(apis.size(), idx.APIs.size());
  for (size_t i = 0; i < apis.size(); ++i) EXPECT_TRUE(same(ToJSON(idx.APIs[i]), apis[i])) << idx.APIs[i].Name;
  const auto& eps = doc->Get("endpoints").items();
  ASSERT_EQ(eps.size(), idx.Endpoints.size());
  for (size_t i = 0; i < eps.size(); ++i) {
    jsonx::Value want = eps[i];
    if (jsonx::Value* params = want.Find("parameters")) {
      for (jsonx::Value& p : params->items()) {
        p.Erase("pattern");
        p.Erase("enum");
        p.Erase("enum_descriptions");
      }
    }
    EXPECT_TRUE(same(ToJSON(idx.Endpoints[i]), want)) << idx.Endpoints[i].ID;
  }
  const auto& tys = doc->Get("types").items();
  ASSERT_EQ(tys.size(), idx.Types.size());
  for (size_t i = 0; i < tys.size(); ++i) {
    const Type& t = idx.Types[i];
    ASSERT_TRUE(t.Definition.is_raw()) << t.Name;
    // The definition is the document's text, byte for byte.
    EXPECT_EQ(t.Definition.raw_text(), jsonx::SourceText(EmbeddedDocument(), tys[i].Get("definition"))) << t.Name;
    EXPECT_TRUE(same(ToJSON(t), tys[i])) << t.Name;
  }
}

TEST(APISchemaFindType, GivesEachTypeAsLoadHasIt) {
  // Every type found alone is the first of its API and name in the whole index, with the same
  // definition text; FindType never needs Load for the program's document.
  std::set<std::string> seen;
  size_t checked = 0;
  for (const Type& want : index().Types) {
    if (!seen.insert(want.API + "\n" + want.Name).second) continue;
    auto got = FindType(want.API, want.Name);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_NE(*got, nullptr) << want.API << "." << want.Name;
    EXPECT_EQ((*got)->API, want.API);
    EXPECT_EQ((*got)->Name, want.Name);
    EXPECT_EQ((*got)->Definition.raw_text(), want.Definition.raw_text()) << want.Name;
    EXPECT_EQ(FindType(want.API, want.Name).value(), *got) << "decoded once";
    ++checked;
  }
  EXPECT_GT(checked, 100u);
  for (auto [api, name] : std::vector<std::pair<std::string, std::string>>{
           {"androidpublisher", "track"}, {"ANDROIDPUBLISHER", "Track"}, {"androidpublisher", ""}, {"", "Track"}}) {
    auto none = FindType(api, name);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, nullptr) << api << "." << name;
  }
}

TEST(APISchemaLoad, FirstDecodingIsFast) {
  // Load decodes this very document once; decode it again here to time it. The bound is
  // loose for slow CI machines; a Release build takes a few milliseconds. The thread's CPU
  // time is measured, so a machine busy with other work does not fail the test.
  auto cpu_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
  };
  const int64_t start = cpu_ms();
  auto idx = DecodeIndex(EmbeddedDocument());
  const int64_t ms = cpu_ms() - start;
  ASSERT_TRUE(idx.ok()) << idx.error().Message();
  RecordProperty("decode_ms", std::to_string(ms));
  EXPECT_LT(ms, 250) << "decoding the embedded index took " << ms << " ms";
}

TEST(APISchemaDecode, Failures) {
  struct Case {
    std::string doc, want;
  };
  const std::vector<Case> cases = {
      {"", "decode embedded API schema index: unexpected end of JSON input"},
      {R"({"schema_version":1,)", "decode embedded API schema index: unexpected end of JSON input"},
      {"[]", "decode embedded API schema index: json: cannot unmarshal array into Index (want object)"},
      {R"({"schema_version":"1"})",
       "decode embedded API schema index: json: cannot unmarshal string into field schema_version of Index (want "
       "integer)"},
      {R"({"schema_version":1,"endpoints":[{"id":7}]})",
       "decode embedded API schema index: json: cannot unmarshal number into field endpoints.id of Endpoint (want "
       "string)"},
      {R"({"schema_version":2})", "unsupported embedded API schema version 2"},
      {R"({"apis":[]})", "unsupported embedded API schema version 0"},
  };
  for (const auto& c : cases) {
    auto r = DecodeIndex(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    EXPECT_EQ(r.error().Message(), c.want) << c.doc;
  }
}

TEST(APISchemaDecode, LenientKeysAndAbsentMembers) {
  auto r = DecodeIndex(R"({"SCHEMA_VERSION":1,"extra":{"x":[1]},"apis":[{"Name":"a","version":"v1","other":true}],)"
                       R"("endpoints":[{"api":"a","id":"a.x.get","http_method":"GET","path":"p","media_upload":{}}],)"
                       R"("types":[{"api":"a","name":"T"}]})");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->APIs.size(), 1u);
  EXPECT_EQ(r->APIs[0].Name, "a");
  ASSERT_EQ(r->Endpoints.size(), 1u);
  ASSERT_TRUE(r->Endpoints[0].MediaUpload.has_value());
  EXPECT_EQ(jsonx::Marshal(ToJSON(r->Endpoints[0])),
            R"({"api":"a","version":"","id":"a.x.get","http_method":"GET","path":"p","media_upload":{}})");
  ASSERT_EQ(r->Types.size(), 1u);
  EXPECT_EQ(jsonx::Marshal(ToJSON(r->Types[0])), R"({"api":"a","name":"T","definition":null})");
}

TEST(APISchemaFindEndpoints, Filters) {
  const Index& idx = index();
  size_t gets = std::count_if(idx.Endpoints.begin(), idx.Endpoints.end(),
                              [](const Endpoint& e) { return e.HTTPMethod == "GET"; });
  struct Case {
    const char* name;
    Filter filter;
    std::string error;
    std::function<bool(const Endpoint&)> each;  // every result satisfies it
    size_t count;                               // 0: at least one result
  };
  const std::vector<Case> cases = {
      {"api in capitals with blanks",
       {" ANDROIDPUBLISHER ", "", ""},
       "",
       [](const Endpoint& e) { return e.API == "androidpublisher"; },
       148},
      // Full Unicode case mapping: the Kelvin sign lowers to k, the long s uppers to S.
      {"api with a Kelvin sign",
       {"CHEC\xE2\x84\xAAS", "po\xC5\xBFt", ""},
       "",
       [](const Endpoint& e) { return e.API == "checks" && e.HTTPMethod == "POST"; },
       0},
      {"unknown api", {"games", "", ""}, R"(unknown API "games")", nullptr, 0},
      {"unknown api quoted as given", {" Play\t", "", ""}, R"(unknown API " Play\t")", nullptr, 0},
      {"method in lower case", {"", "get", ""}, "", [](const Endpoint& e) { return e.HTTPMethod == "GET"; }, gets},
      {"method HEAD", {"", "HEAD", ""}, R"(invalid HTTP method "HEAD")", nullptr, 0},
      {"method FETCH with api", {"checks", " fetch ", ""}, R"(invalid HTTP method " fetch ")", nullptr, 0},
      {"query by id",
       {"", "", "tracks.list"},
       "",
       [](const Endpoint& e) { return textx::ToLower(e.ID).find("tracks.list") != std::string::npos; },
       0},
      {"query by path fragment in lower case",
       {"", "", "edits/{editid}"},
       "",
       [](const Endpoint& e) { return textx::ToLower(e.Path).find("edits/{editid}") != std::string::npos; },
       0},
      {"query by method and path",
       {"", "", "  DELETE androidpublisher/v3/applications/{packageName}/edits/"},
       "",
       [](const Endpoint& e) { return e.HTTPMethod == "DELETE"; },
       0},
      {"query by response type",
       {"playintegrity", "POST", "decodeintegritytokenresponse"},
       "",
       [](const Endpoint& e) { return e.ResponseType == "DecodeIntegrityTokenResponse"; },
       1},
      {"no match is an empty list", {"checks", "", "no-such-thing"}, "", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = idx.FindEndpoints(c.filter);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Message();
    if (c.each == nullptr) {
      EXPECT_TRUE(r->empty());
      continue;
    }
    if (c.count) {
      EXPECT_EQ(r->size(), c.count);
    }
    EXPECT_FALSE(r->empty());
    for (const auto& e : *r) EXPECT_TRUE(c.each(e)) << e.ID;
    EXPECT_TRUE(std::is_sorted(r->begin(), r->end(), [](const Endpoint& a, const Endpoint& b) { return a.ID < b.ID; }));
  }
}

TEST(APISchemaFindEndpoints, QueryTracksListAndEmptyFilter) {
  const Index& idx = index();
  auto tracks = idx.FindEndpoints({"", "", "tracks.list"});
  ASSERT_TRUE(tracks.ok());
  EXPECT_EQ(ids(*tracks), std::vector<std::string>{"androidpublisher.edits.tracks.list"});

  auto all = idx.FindEndpoints({});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 217u);
  auto got = ids(*all);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  // Byte order: upper-case letters sort before lower-case ones.
  EXPECT_LT(std::find(got.begin(), got.end(), "gamesConfiguration.achievementConfigurations.delete"),
            std::find(got.begin(), got.end(), "gamesManagement.achievements.reset"));
}

TEST(APISchemaFindEndpoints, RecordsCarryTheDocumentsDetails) {
  const Index& idx = index();
  auto find = [&](std::string_view id) -> const Endpoint* {
    for (const auto& e : idx.Endpoints)
      if (e.ID == id) return &e;
    return nullptr;
  };
  const Endpoint* upload = find("androidpublisher.edits.bundles.upload");
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->HTTPMethod, "POST");
  EXPECT_EQ(upload->Path, "androidpublisher/v3/applications/{packageName}/edits/{editId}/bundles");
  EXPECT_EQ(upload->ParameterOrder, (std::vector<std::string>{"packageName", "editId"}));
  EXPECT_EQ(upload->ResponseType, "Bundle");
  EXPECT_EQ(upload->Scopes, std::vector<std::string>{"https://www.googleapis.com/auth/androidpublisher"});
  ASSERT_TRUE(upload->MediaUpload.has_value());
  EXPECT_EQ(upload->MediaUpload->Accept, std::vector<std::string>{"application/octet-stream"});
  EXPECT_EQ(upload->MediaUpload->MaxSize, "53687091200");
  EXPECT_EQ(upload->MediaUpload->SimplePath,
            "/upload/androidpublisher/v3/applications/{packageName}/edits/{editId}/bundles");
  EXPECT_EQ(upload->MediaUpload->ResumablePath,
            "/resumable/upload/androidpublisher/v3/applications/{packageName}/edits/{editId}/bundles");
  auto ack = std::find_if(upload->Parameters.begin(), upload->Parameters.end(),
                          [](const Parameter& p) { return p.Name == "ackBundleInstallationWarning"; });
  ASSERT_NE(ack, upload->Parameters.end());
  EXPECT_EQ(ack->Location, "query");
  EXPECT_EQ(ack->Type, "boolean");
  EXPECT_TRUE(ack->Deprecated);
  EXPECT_FALSE(ack->Required);

  const Endpoint* check = find("androiddeveloperidstatus.packages.packageRegistrationStatus.check");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->HTTPMethod, "GET");
  EXPECT_EQ(check->ResponseType, "PackageRegistrationStatus");
  EXPECT_EQ(check->ParameterOrder, std::vector<std::string>{"name"});
  EXPECT_TRUE(check->Scopes.empty());
  ASSERT_EQ(check->Parameters.size(), 2u);
  EXPECT_EQ(check->Parameters[0].Name, "certificateFingerprint");
  EXPECT_EQ(check->Parameters[0].Location, "query");
  EXPECT_EQ(check->Parameters[1].Name, "name");
  EXPECT_TRUE(check->Parameters[1].Required);
}

TEST(APISchemaFindTypes, Filters) {
  const Index& idx = index();
  auto sorted = [](const std::vector<Type>& ts) {
    return std::is_sorted(ts.begin(), ts.end(), [](const Type& a, const Type& b) {
      return a.API != b.API ? a.API < b.API : a.Name < b.Name;
    });
  };

  auto listing = idx.FindTypes({"", "", "LISTING"});
  ASSERT_TRUE(listing.ok());
  size_t want = std::count_if(idx.Types.begin(), idx.Types.end(), [](const Type& t) {
    return textx::ToLower(t.Name).find("listing") != std::string::npos;
  });
  EXPECT_EQ(listing->size(), want);
  EXPECT_TRUE(sorted(*listing));
  bool has_listing = false;
  for (const auto& t : *listing) {
    EXPECT_NE(textx::ToLower(t.Name).find("listing"), std::string::npos) << t.Name;
    has_listing |= t.API == "androidpublisher" && t.Name == "Listing";
  }
  EXPECT_TRUE(has_listing);

  // Across APIs, ordered by API first; the method of the filter is not used.
  auto status = idx.FindTypes({"", "HEAD", " Status "});
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_TRUE(sorted(*status));
  std::vector<std::string> apis;
  for (const auto& t : *status)
    if (apis.empty() || apis.back() != t.API) apis.push_back(t.API);
  EXPECT_EQ(apis, (std::vector<std::string>{"androiddeveloperidstatus", "androidpublisher", "checks"}));

  auto devid = idx.FindTypes({" AndroidDeveloperIDStatus ", "", ""});
  ASSERT_TRUE(devid.ok());
  ASSERT_EQ(devid->size(), 1u);
  EXPECT_EQ((*devid)[0].Name, "PackageRegistrationStatus");
  EXPECT_NE((*devid)[0].Definition.raw_text().find(R"("REGISTERED_WITH_ANOTHER_CERTIFICATE_FINGERPRINT")"),
            std::string::npos);

  auto all = idx.FindTypes({});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 558u);
  EXPECT_TRUE(sorted(*all));

  auto unknown = idx.FindTypes({"games", "", "x"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(), R"(unknown API "games")");
}

}  // namespace
}  // namespace vantor::apischema
