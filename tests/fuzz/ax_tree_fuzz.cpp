// An Accessibility.getFullAXTree reply, read into the accessibility map and
// used by the walk of a small fixed page whose nodes it may describe.
#include "fuzz_target.hpp"
#include "tree_kit.hpp"

using namespace an::tree;

namespace {

// html > body > (button, input, nav > a, p > "text"), backend ids 1..8.
constexpr std::string_view kPage = R"({"id":1,"result":{"documents":[{"nodes":{
  "parentIndex":[-1,0,1,1,1,4,1,6],"nodeType":[1,1,1,1,1,1,1,3],"nodeName":[0,1,2,3,4,5,6,7],
  "backendNodeId":[1,2,3,4,5,6,7,8],"attributes":[[],[],[],[8,9],[],[10,11],[],[]]},
  "layout":{"nodeIndex":[0,1,2,3,4,5,6,7],"bounds":[[0,0,1280,800],[0,0,1280,800],[10,10,80,20],[10,40,200,20],
    [0,70,1280,30],[10,75,60,20],[10,110,400,20],[10,110,300,20]],
  "styles":[[],[],[],[],[],[],[],[]],"text":[-1,-1,-1,-1,-1,-1,-1,12]}}],
  "strings":["HTML","BODY","BUTTON","INPUT","NAV","A","P","#text","type","text","href","/x","Some text here"]}})";

}  // namespace

AN_FUZZ_TARGET(ax_tree) {
  std::string page(kPage);
  ReplyReader page_reader;
  Snapshot snap;
  if (!page_reader.read_snapshot(page, snap)) __builtin_trap();

  std::string reply(an::fuzz::bytes(data, size));
  ReplyReader reader;
  AxMap ax;
  if (!reader.read_ax_tree(reply, ax)) return 0;
  (void)ax.find(-1);
  (void)ax.find(INT64_MAX);
  an::fuzz::walk_to_tree(snap, ax);
  return 0;
}
