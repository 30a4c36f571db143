// The tools the model is offered: the two note tools, the sixteen action
// tools, the registries built from them, the tool-name sets and the argument
// defaults. The description texts are what the model reads on every turn;
// they refer by tag to sections of the system prompt and the step input.
#include <array>
#include <string>
#include <string_view>

#include "llm_provider/llm_manager.hpp"
#include "tools/vocabulary.hpp"

namespace an::llm {

namespace t = an::tools;

namespace {

// ---------------------------------------------------------------------------
// Texts. Every description is its lines joined with "\n"; the `\n` inside the
// todo_list example is a backslash and an n, as the model must write it.

const char* const k_thinking_field = R"~(Follow <thinking>: your reasoning, written for your future self, not the user, in bursts. FULL, when there is no route, the route is used up or a new page appeared: "JUDGE: <the page> UNDERSTAND: <the task now> DECIDE: <the plan> ROUTE: 1. <step> → <visible change> 2. ..." RECOVERY, after a guard failed on the page: a short free paragraph. BRIEF, on a surprise that leaves the route standing: one to three judgment lines. On a route step leave it out or pass "": the last Next: named this action, its guard holds on the current page and every named target resolves to exactly one [id].)~";
// Description of the memory field of the reasoning tool, the quality-mode note. Fast mode uses
// k_memory_next_goal_field for its single field instead.
const char* const k_memory_field = R"~(Follow <memory>: open with the verdict on the last step, judged on the CURRENT page (<element_tree> and the screenshot), never on what a tool result claims: "Last step worked: <the change you see>", "Last step failed: <what the page shows instead>" or "Last step unclear: <what is missing>"; on the first step "Task start." Then the key context: site and page state, the tab, a tool used with its purpose and important result. On any step that touches the page, add the targets line, resolved from the current <element_tree> before acting: "Targets: id N (tag/role/visible text)". Two to four tight lines.)~";
// next_goal description for the reasoning tool. reasoning_note_fields pairs it with thinking and
// memory.
const char* const k_reasoning_next_goal_field = R"~(Follow <next_goal>: "Doing: <this step> (ToDo: <task_name>). If <visible change the next page must show> → Next: <action on a target named by NAME/ROLE | think: <decision to make>>." Never name a successor target by [id]: ids are re-assigned every scan. On a route step, "Doing" is the next line of the ROUTE and "Next:" the line after it.)~";
// next_goal description for fast mode. memory_note_fields holds only this field, so the text asks
// for verdict, context, decision and plan in one string.
const char* const k_memory_next_goal_field = R"~(Follow <next_goal>: the ONE note of a fast step, memory and plan together in labelled sections: "Memory: <Last step worked / failed / unclear, judged on this tree, then the key context>. Reasoning: <one line, only when a decision was made>. Doing: <this step> (ToDo: <task_name>). If <visible change the next tree must show> → Next: <action on a target named by NAME/ROLE | think: <decision to make>>." Fast mode sends no screenshot: judge every verdict on the current <element_tree> alone and name what in the tree it rests on (a line's role and visible text, a state such as expanded or checked). Never name a successor target by [id]: ids are re-assigned every scan. Three to five tight lines.)~";
// Lines of the reasoning tool's description, joined by join_lines in this order. Each string
// becomes one line of the text the model reads.
const char* const k_reasoning[] = {
    R"~(The notes of this step. Call it FIRST in every step, then the calls that do the work on the page - all in the same turn. The harness does nothing with it - its result is just `ok` - but the call is replayed in <agent_history>, so every later step reads what you judged, knew and planned here.)~",
    R"~(- `memory` and `next_goal` EVERY step (see <memory> and <next_goal>); `thinking` in bursts (see <thinking>). A FULL thinking ends in a ROUTE: the next 2 to 5 steps, each with its guard - the visible change the page must show once that step has run; a ROUTE line reads "N. <action on a target named by NAME/ROLE> → <guard>". Route steps carry no `thinking`: follow the ROUTE line by line. Think again when the route is used up, a guard fails, a new page appears or something surprises you.)~",
    R"~(- EVERY step resolves the targets the route names (by NAME/ROLE) to fresh [id]s from the current <element_tree> and writes them in the Targets line of `memory`; ids are re-assigned every scan, so never carry an [id] over from an earlier step. A target that resolves to no element, to several, or that is not on the screenshot is a surprise: make this a thinking step instead of guessing.)~",
    R"~(- A note-only step (this call alone, no action) costs a whole fresh scan and a step of the budget. Take one only when you must look before you can act - a page still settling, a choice this input cannot decide - and never chain them.)~",
    R"~(- Never call it on the `done` step: `done` is always the ONLY call of its turn, and its summary carries everything the notes would say.)~",
    R"~(- Format: reasoning {"thinking": "", "memory": "<verdict>. <context>. Targets: id N (tag/role/visible text)", "next_goal": "Doing: <this step> (ToDo: <task_name>). If <guard> → Next: <action>."})~",
    R"~(- Examples:)~",
    R"~(  1. Route step - the last Next: named this action, its guard holds and the target resolves to one [id], so no thinking:)~",
    R"~(     reasoning {"thinking": "", "memory": "Last step worked: results for iphone 16 are listed, no filter set. Tab [1] amazon.com search results. Targets: id 34 (checkbox/128GB)", "next_goal": "Doing: tick the 128GB filter (ToDo: search for iphone 16). If the results reload with 128GB checked → Next: click the first result named Apple iPhone 16."})~",
    R"~(  2. New page - a FULL thinking that ends in its route:)~",
    R"~(     reasoning {"thinking": "JUDGE: the product page of Apple iPhone 16 is open: price $899, storage picker set to 256GB, Add to Cart below it. UNDERSTAND: the task wants the 128GB model in the cart. DECIDE: fix the storage first, then add to cart. ROUTE: 1. click 128GB → it shows selected and the price drops 2. click Add to Cart → a cart confirmation appears 3. scratchpad the milestone → the entry is recorded", "memory": "Last step worked: the product page opened from the results. Tab [1] amazon.com product page. Targets: id 52 (button/128GB)", "next_goal": "Doing: select 128GB (ToDo: add the iPhone 16 128GB to the cart). If 128GB shows selected → Next: click the button named Add to Cart."})~",
    R"~(  3. Recovery - the guard failed on the page:)~",
    R"~(     reasoning {"thinking": "Add to Cart did not lead to the confirmation: a protection-plan offer now covers the page and the cart count is still 0. The offer blocks the route; decline it, then check the cart count before going on.", "memory": "Last step failed: no cart confirmation - a protection-plan dialog covers the page instead. Targets: id 61 (button/No thanks)", "next_goal": "Doing: decline the protection plan (ToDo: add the iPhone 16 128GB to the cart). If the dialog closes and the cart shows 1 → Next: think: is the item in the cart or must Add to Cart be pressed again."})~",
};
// Lines of the memory tool's description for fast mode. They describe the one next_goal field that
// memory_note_fields declares.
const char* const k_memory[] = {
    R"~(The single note of this fast step. Call it FIRST in every step, then the calls that do the work on the page - all in the same turn. The harness does nothing with it - its result is just `ok` - but the call is replayed in <agent_history>, so every later step reads what you knew and planned here.)~",
    R"~(- One field, `next_goal`, EVERY step (see <next_goal>): "Memory:" with the verdict on the last step and the key context, "Reasoning:" in one line only when you made a decision, "Doing:" with this step and its ToDo task, then the if-then-next clause that names the next action or the decision to think about.)~",
    R"~(- There is no thinking field: your reasoning stays silent (see <silent_reasoning>). There is no screenshot either - fast mode judges every verdict on <element_tree> alone.)~",
    R"~(- A note-only step (this call alone, no action) costs a whole fresh scan and a step of the budget: take one only when you must look before you can act, and never chain them. Never call it on the `done` step: `done` is always the ONLY call of its turn, and its summary carries what the note would say.)~",
    R"~(- Format: memory {"next_goal": "Memory: <verdict>. <context>. Reasoning: <decision>. Doing: <this step> (ToDo: <task_name>). If <change> → Next: <action>."})~",
    R"~(- Example:)~",
    R"~(  1. memory {"next_goal": "Memory: Last step worked: the tree lists results for iphone 16 under the heading Results. Tab [1] amazon.com search. Doing: open the first result (ToDo: search for iphone 16). If the tree shows the heading Apple iPhone 16 and a button Add to Cart → Next: click the button named Add to Cart."})~",
};

// new_tab
const char* const k_new_tab[] = {
    R"~(Open a new browser tab. ALWAYS recommended when the current tab already holds task-relevant content - never hijack an occupied tab; check <all_tabs> first.)~",
    R"~(  1. Format: new_tab {"value": "<url_or_empty>"} - keep value "" to open a blank tab when the destination url is unknown.)~",
    R"~(  2. Examples:)~",
    R"~(    1. new_tab {"value": "https://www.amazon.com"} - a known destination, opened beside the tabs you already have)~",
    R"~(    2. new_tab {"value": ""} - a blank tab, for when the destination url is not known yet)~",
    R"~(  3. A page landing in a new tab is a NEW SURFACE: survey before routing deep (see <operating_rhythm>).)~",
};
// switch_tab
const char* const k_switch_tab[] = {
    R"~(Switch to a tab that is already open, making it current so the next scan and every following action land on it.)~",
    R"~(  1. Format: switch_tab {"id": <n_from_all_tabs>})~",
    R"~(  2. Example: switch_tab {"id": 2})~",
    R"~(  3. `id` is the [n] from <all_tabs>, NOT an [id] from <element_tree>. They are separate numberings that both look like small integers.)~",
    R"~(  4. Prefer this over re-opening a page you already have: switching keeps that tab's session, scroll position and half-filled forms, while a fresh new_tab throws all of it away.)~",
    R"~(  5. The tab you land on is a NEW SURFACE: survey before routing deep (see <operating_rhythm>).)~",
};
// close_tab
const char* const k_close_tab[] = {
    R"~(Close a tab that is open, removing it from <all_tabs>. Everything it held - session, scroll position, half-filled forms - is gone for good.)~",
    R"~(  1. Format: close_tab {"id": <n_from_all_tabs>})~",
    R"~(  2. Example: close_tab {"id": 3})~",
    R"~(  3. `id` is the [n] from <all_tabs>, NOT an [id] from <element_tree>.)~",
    R"~(  4. Use it to tidy up a tab whose job is finished. NEVER close a tab that still holds task-relevant state; if in doubt, leave it open - an extra tab costs nothing, a closed one cannot be reopened.)~",
    R"~(  5. Closing the CURRENT tab moves you to a neighbouring tab. The LAST remaining tab cannot be closed - the action FAILS and says so; navigate it with `update_tab` instead.)~",
    R"~(  6. Closing RE-NUMBERS <all_tabs>: read the fresh list in the next input before any other tab action.)~",
};
// update_tab
const char* const k_update_tab[] = {
    R"~(Navigate the CURRENT tab to a url, replacing whatever it is showing. Same tab, new page - nothing is opened and nothing is closed.)~",
    R"~(  1. Format: update_tab {"value": "<url>"})~",
    R"~(  2. Example: update_tab {"value": "https://www.wikipedia.org"})~",
    R"~(  3. Use it when the current page has served its purpose and the tab can be reused: undoing a wrong turn, following a url you can construct directly, or leaving a redirect you did not want.)~",
    R"~(  4. NOT for a page you still need - that is `new_tab`, which leaves this one open. And never type a url into the browser's address bar or a new-tab search box: those are browser chrome, not page elements, so they carry no [id] and typing there is not a page interaction. `update_tab` is how you navigate.)~",
    R"~(  5. The page that loads is a NEW SURFACE: survey before routing deep (see <operating_rhythm>).)~",
};
// navigate_tab
const char* const k_navigate_tab[] = {
    R"~(Move the CURRENT tab without naming a destination - step through its history, or re-request the page it is on. Same tab throughout.)~",
    R"~(  1. Format: navigate_tab {"value": "<back|forward|reload>"})~",
    R"~(  2. Examples:)~",
    R"~(    1. navigate_tab {"value": "back"} - return to the previous page, e.g. from a product page to the results you opened it from)~",
    R"~(    2. navigate_tab {"value": "reload"} - re-request the same url for a fresh copy of the page)~",
    R"~(  3. "back" undoes a wrong turn while keeping the page you came from intact - the results list, its scroll position and its filters are all still there, which re-searching would throw away. Prefer it over rebuilding a page you already had.)~",
    R"~(  4. "forward" only exists after a "back": it returns to the page you left.)~",
    R"~(  5. "reload" is for a page that is stuck or stale: a spinner that never resolved, a list that did not update after your action, a transient error page. It is NOT a verification step - it discards unsaved form input and closes any open dialog, so read the page first and reload only when a fresh load is genuinely what you need.)~",
    R"~(  6. If there is no page to go to, the action FAILS and says so - the tab is at the start or the end of its history. Do not retry the same move.)~",
    R"~(  7. Whatever loads is a NEW SURFACE: survey before routing deep (see <operating_rhythm>).)~",
};
// click
const char* const k_click[] = {
    R"~(Single click on an interactable element (default click, nothing more).)~",
    R"~(  1. Format: click {"id": <id_from_element_tree>, "times": <1_or_2>})~",
    R"~(  2. Positive examples:)~",
    R"~(    1. click {"id": 19, "times": 1} - a normal single click)~",
    R"~(    2. click {"id": 7, "times": 2} - a DOUBLE click on the same element)~",
    R"~(  3. Negative examples (NEVER emit these):)~",
    R"~(    1. click {"id": 0, "times": 1} - WRONG: 0 is not a real element id; always use an [id] from the current <element_tree>)~",
    R"~(    2. click {"id": 19, "times": 3} - WRONG: `times` above 2 is meaningless; use 1, or 2 for a double click)~",
    R"~(  4. Clicking a `collapsed` element expands it; its children arrive in the NEXT <element_tree>.)~",
    R"~(  5. `times` 1 is the normal case and what nearly every web control wants. Use 2 only where a double click is genuinely the gesture: a file-manager style row that opens on double click, selecting a word inside a text field. Values above 2 are clamped to 2.)~",
    R"~(  6. `times` 2 is ONE double-click gesture, not two clicks. If you actually want two separate clicks, emit two `click` calls with "times": 1 - a toggle pressed twice ends up back where it started.)~",
};
// hold_click
const char* const k_hold_click[] = {
    R"~(Press and hold the element for a duration, then release.)~",
    R"~(  1. Format: hold_click {"id": <id_from_element_tree>, "time": <seconds>} - `time` is the hold duration in seconds.)~",
    R"~(  2. Example: hold_click {"id": 19, "time": 2})~",
    R"~(  3. Use for press-and-hold controls ("hold to confirm" buttons, human-verification holds); for a normal click use `click`.)~",
};
// input
const char* const k_input[] = {
    R"~(Clear the element, then type the value into it.)~",
    R"~(  1. Format: input {"id": <id_from_element_tree>, "value": "<text_to_type>", "enter": <true_or_false>})~",
    R"~(  2. Positive examples:)~",
    R"~(    1. input {"id": 21, "value": "iphone 16", "enter": false} - fill the field, do not submit)~",
    R"~(    2. input {"id": 21, "value": "iphone 16", "enter": true} - fill AND submit, in one action)~",
    R"~(  3. Negative examples (NEVER emit these):)~",
    R"~(    1. input {"id": 0, "value": "iphone 16", "enter": false} - WRONG: 0 is not a real element id; always use an [id] from the current <element_tree>)~",
    R"~(    2. input {"id": 21, "value": "", "enter": false} - WRONG: an empty value types nothing; it only clears the field)~",
    R"~(  4. "enter": true presses Enter after typing - use it to submit searches/forms in the same action. Typing and its submit belong together here - never fill a field and stop before the submit that completes it. Other keys (esc, tab, shortcuts) are the `keyboard` tool's; text is ONLY typed with `input`.)~",
    R"~(  5. Use false when the field is one of several: an early Enter submits a half-filled form.)~",
};
// keyboard
const char* const k_keyboard[] = {
    R"~(Press a keyboard shortcut on the current page: one key, or up to 3 keys held together, joined with "+". Key STROKES only - this is NOT a way to type: a word is rejected, and text always goes into a field through `input`.)~",
    R"~(  1. Format: keyboard {"value": "<key>"} or {"value": "<key+key>"} or {"value": "<key+key+key>"})~",
    R"~(  2. Positive examples:)~",
    R"~(    1. keyboard {"value": "esc"} - dismiss an open modal, dropdown or overlay)~",
    R"~(    2. keyboard {"value": "shift+tab"} - move focus to the previous control)~",
    R"~(    3. keyboard {"value": "cmd+a"} on mac, keyboard {"value": "ctrl+a"} on windows/linux - select everything in the focused field)~",
    R"~(    4. keyboard {"value": "ctrl+shift+z"} - a 3-key shortcut)~",
    R"~(  3. Negative examples (NEVER emit these):)~",
    R"~(    1. keyboard {"value": "hello world"} - WRONG: that is text, not a shortcut; `input` types text)~",
    R"~(    2. keyboard {"value": "ctrl+shift+alt+t"} - WRONG: 4 keys; a shortcut is at most 3)~",
    R"~(    3. keyboard {"value": "cmd+t"} - WRONG: a browser shortcut, not a page one (see rule 6); open tabs with `new_tab`)~",
    R"~(  4. Keys: esc, enter, tab, space, backspace, delete, up, down, left, right, home, end, pageup, pagedown, f1-f12; modifiers ctrl, cmd, alt, shift; any single character stands for itself ("/", "?", "k"). The keys are held together in the order written - modifiers first, the key last. A "+" that begins a key is the plus key itself: "+" alone is plus, "++-" is plus and minus.)~",
    R"~(  5. The modifier follows current_os in <knowledge_base>: cmd on mac, ctrl on windows and linux.)~",
    R"~(  6. The keys reach the PAGE only, never the browser: shortcuts owned by the browser itself (new/close/switch tab, address bar, find, reload, zoom) do nothing here even though the call succeeds - the tab tools do those jobs.)~",
    R"~(  7. Keys go to whatever has focus. When the shortcut belongs to a field or widget, `click` it first in the same turn, then send the keys. When you are typing anyway, submit with `input`'s "enter": true rather than a separate enter.)~",
    R"~(  8. The page may change afterwards (a dialog closes, focus moves): read the next <element_tree> before acting on what you now see.)~",
};
// run_script
const char* const k_run_script[] = {
    R"~(Run JavaScript inside a tab's page and get the result back as data - your direct line to the page for what <element_tree> cannot show: the COMPLETE page beyond the viewport, hidden text, attributes, every link, whole tables, application state.)~",
    R"~(  USE SPARINGLY: this is the ONLY tool that runs JavaScript in the page, and sites that watch for automation can notice it and block the session. The ordinary tools come first - <element_tree>, `scroll`, `click`, `input`, `keyboard`. Reach for `run_script` only when they cannot get at what you need (content beyond the viewport, a whole table, a hidden value, app state), and do the job in ONE call rather than many.)~",
    R"~(  1. Format: run_script {"id": <n_from_all_tabs>, "value": "<javascript>"})~",
    R"~(  2. Positive examples:)~",
    R"~(    1. run_script {"id": 1, "value": "document.title"} - a single expression gives its value)~",
    R"~(    2. run_script {"id": 1, "value": "document.body.innerText"} - the WHOLE page as text: everything rendered, on screen or far below the fold, in one call - no scrolling screen by screen)~",
    R"~(    3. run_script {"id": 1, "value": "[...document.querySelectorAll('h1, h2, h3, p, li, a[href]')].map(e => e.tagName.toLowerCase() + ': ' + e.innerText.trim() + (e.href ? ' -> ' + e.href : '')).filter(s => s.length > 6)"} - the whole page as a structured list: headings, paragraphs, list items and links with their urls)~",
    R"~(    4. run_script {"id": 1, "value": "[...document.querySelectorAll('table tr')].map(r => [...r.cells].map(c => c.innerText.trim()))"} - a whole table as rows of cells, still one expression)~",
    R"~(    5. run_script {"id": 1, "value": "for (let y = 0; y < document.body.scrollHeight; y += innerHeight) { scrollTo(0, y); await new Promise(r => setTimeout(r, 300)); } scrollTo(0, 0); return document.body.innerText"} - a page that loads more as it scrolls (feeds, infinite lists): walk to the bottom first so everything is in the DOM, then read it all)~",
    R"~(    6. run_script {"id": 2, "value": "const box = document.querySelector('#t-name-box'); box.focus(); box.select(); return box.value"} - code with statements hands its value back with `return`; `await` works there too)~",
    R"~(  3. Negative examples (NEVER emit these):)~",
    R"~(    1. run_script {"id": 1, "value": "document.body"} - WRONG: a DOM node is not data; map it to text/attributes first)~",
    R"~(    2. run_script {"id": 1, "value": "document.documentElement.outerHTML"} - WRONG: markup is mostly noise and results are cut at 30000 characters; read innerText, or select what you need)~",
    R"~(    3. run_script {"id": 1, "value": "el.dispatchEvent(new KeyboardEvent('keydown', {key: 'a'}))"} - WRONG: events made by script are untrusted and apps ignore them; press real keys with `keyboard`, type with `input`, click with `click`)~",
    R"~(  4. `id` is the [n] from <all_tabs>, NOT an [id] from <element_tree>. The script runs in that tab whether or not it is current; the current tab stays where it is.)~",
    R"~(  5. Return plain data - strings, numbers, arrays, objects. Code with statements produces nothing unless it says `return`. A thrown error comes back as a failed action carrying its message. A script still running after 10 seconds is stopped.)~",
    R"~(  6. Reading is free of side effects; writing changes the page for real (DOM edits, form values, storage) and the next <element_tree> shows it. Use it for reading and for DOM-level moves such as focusing a field - the page trusts `click`, `keyboard` and `input` for everything a user would do by hand.)~",
};
// scroll
const char* const k_scroll[] = {
    R"~(Bring off-screen content into view. Changes only WHAT IS VISIBLE - nothing is activated, opened or submitted.)~",
    R"~(  1. Format: scroll {"id": <id_from_element_tree>, "direction": "<up|down|left|right>"})~",
    R"~(  2. Examples:)~",
    R"~(    1. scroll {"id": 1, "direction": "down"} - the whole page down one screenful)~",
    R"~(    2. scroll {"id": 14, "direction": "down"} - scroll the list/panel/dropdown that [14] sits inside, leaving the page where it is)~",
    R"~(  3. `id` picks WHICH surface moves, because the scroll is delivered AT that element and whatever scrolls around it takes it. [1] is the page itself. For a list, dropdown, sidebar, panel, table or carousel, pass the [id] of ANY element you can see INSIDE it and that region scrolls while the page stays put - the container never needs an [id] of its own.)~",
    R"~(  4. One scroll moves about three quarters of the visible surface, so consecutive scrolls overlap and nothing is skipped.)~",
    R"~(  5. The result says whether anything actually moved. "NO EFFECT - nothing moved" means that surface is at its end in that direction: do not repeat it - change direction, change region, or scroll [1].)~",
    R"~(  6. Every [id] is re-assigned afterwards: read the new <element_tree> before acting on what you now see.)~",
};
// wait
const char* const k_wait[] = {
    R"~(Pause execution to allow page loading or to trigger a fresh page scan.)~",
    R"~(  1. Format: wait {"value": "<seconds>"})~",
    R"~(  2. Example: wait {"value": "2"})~",
    R"~(  3. Rarely needed: the scanner already waits for the page to stop fetching before every scan. Use it for something that is NOT network work - an animation settling, a countdown on the page - not for ordinary page loads.)~",
};
// scratchpad
const char* const k_scratchpad[] = {
    R"~(Your durable note store - the record of MILESTONES ACHIEVED plus any key fact you need later. Follow <scratchpad>.)~",
    R"~(  1. Format: scratchpad {"value": "<one_line_verified_note>"})~",
    R"~(  2. Examples:)~",
    R"~(    1. Smaller milestone: scratchpad {"value": "**Milestone:** signed in to amazon.com - the account menu shows Hello, Dana"})~",
    R"~(    2. Smaller milestone: scratchpad {"value": "**Milestone:** filters applied - 128GB + Prime delivery + 4 stars and up"})~",
    R"~(    3. Greater milestone: scratchpad {"value": "**Done:** order placed on amazon.com - confirmation **#114-2698**"})~",
    R"~(    4. Key fact: scratchpad {"value": "Product page: https://www.amazon.com/dp/B0DHJ8PNQ4 - iPhone 16 128GB"})~",
    R"~(    5. Answer: scratchpad {"value": "**Key metric:** Disney+ revenue (Q3 2025) = **$2.1B**"})~",
    R"~(  3. Write a milestone the moment one lands, at EVERY size. A smaller milestone (signed in, filters applied, the right product page reached, one form section filled, a cookie wall cleared) is recorded exactly like a greater one (order placed, booking confirmed, the answer to <user_request> found). The small ones are what tell a later step how far the route already got - without them a re-route restarts from zero.)~",
    R"~(  4. Only write after visual confirmation on the CURRENT page - never assume an action landed.)~",
    R"~(  5. One fact per call, one line. If several things are confirmed in the same step, emit one separate `scratchpad` call for each - never batch them into one entry.)~",
    R"~(  6. The live file is rendered in your input as <scratchpad> once any entries exist - check it before recording, so entries never duplicate.)~",
    R"~(  7. Use for: milestones (small and large), metrics/numbers/final answers, important findings, exact urls of pages that matter.)~",
    R"~(  8. Write `value` in Markdown - inline only (`**bold**`, backticks, links), never a line break.)~",
};
// todo_list
const char* const k_todo_list[] = {
    R"~(Create or re-capture the ToDo. Follow <todo_capability>.)~",
    R"~(  1. Format: todo_list {"value": "Objective: <goal>\n- [ ] <task_1>\n- [ ] <task_2>"})~",
    R"~(  2. Example: todo_list {"value": "Objective: buy an iPhone 16 on amazon.com\n- [ ] open amazon.com\n- [ ] search for iphone 16\n- [ ] place the order"})~",
};
// update_todo
const char* const k_update_todo[] = {
    R"~(Mark ONE task complete - only after its effect is visually confirmed in the current input.)~",
    R"~(  1. Format: update_todo {"value": "<task_number>"})~",
    R"~(  2. Example: update_todo {"value": "1"})~",
};
// done
const char* const k_done[] = {
    R"~(Ends the loop - the completion tool. Follow <task_completion>: a dedicated final step, never combined with any other action.)~",
    R"~(  1. Format: done {"value": "<end_to_end_summary>"})~",
    R"~(  2. Example: done {"value": "Opened amazon.com, searched for the iPhone 16 128GB and recorded its price: $799."})~",
};

// Takes a reference to a fixed-size array, so N is the line count known at compile time. N lines
// give N - 1 separators and no trailing newline: {"a", "b", "c"} becomes "a\nb\nc". A one-line
// array comes back unchanged.
template <size_t N>
std::string join_lines(const char* const (&lines)[N]) {
  std::string out;
  // The first line gets no separator in front of it.
  for (size_t i = 0; i < N; ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Builds {"type": type}, the schema used for the plain string, integer and boolean parameters.
Json schema_of(const char* type) {
  Json s = Json::object();
  s["type"] = type;
  return s;
}

// A string schema limited to the listed values, in the given order. For example, {"back",
// "forward", "reload"} gives {"type": "string", "enum": ["back", "forward", "reload"]}.
Json enum_schema(std::initializer_list<const char*> values) {
  Json s = schema_of("string");
  Json e = Json::array();
  for (const char* v : values) e.push_back(v);
  s["enum"] = std::move(e);
  return s;
}

// One action tool before make_tool_definition turns it into a registry entry.
struct ActionTool {
  // name is a view, so it must point at text that outlives the vector. In action_tools, every name
  // is a t:: constant.
  std::string_view name;
  // Already-joined description text; make_tool_definition copies it into the entry.
  std::string description;
  // Property name paired with its schema. Every one becomes a required property, because
  // build_tool_registry passes no optional field.
  std::vector<std::pair<std::string, Json>> parameters;
};

// Rebuilds all sixteen action tools on every call, joining each description afresh. The order of
// this list is the order of the action tools in each registry, after the note tool.
std::vector<ActionTool> action_tools() {
  // These three plain schemas are copied into each parameter pair that uses them.
  const Json str = schema_of("string");
  const Json integer = schema_of("integer");
  const Json boolean = schema_of("boolean");
  // Parameter lists match the formats in the description texts; for example, input takes id, value
  // and enter. navigate_tab and scroll are the only tools whose argument is an enum.
  return {
      {t::kNewTab, join_lines(k_new_tab), {{"value", str}}},
      {t::kSwitchTab, join_lines(k_switch_tab), {{"id", integer}}},
      {t::kCloseTab, join_lines(k_close_tab), {{"id", integer}}},
      {t::kUpdateTab, join_lines(k_update_tab), {{"value", str}}},
      {t::kNavigateTab, join_lines(k_navigate_tab), {{"value", enum_schema({"back", "forward", "reload"})}}},
      {t::kClick, join_lines(k_click), {{"id", integer}, {"times", integer}}},
      {t::kHoldClick, join_lines(k_hold_click), {{"id", integer}, {"time", integer}}},
      {t::kInput, join_lines(k_input), {{"id", integer}, {"value", str}, {"enter", boolean}}},
      {t::kKeyboard, join_lines(k_keyboard), {{"value", str}}},
      {t::kRunScript, join_lines(k_run_script), {{"id", integer}, {"value", str}}},
      {t::kScroll, join_lines(k_scroll), {{"id", integer}, {"direction", enum_schema({"up", "down", "left", "right"})}}},
      {t::kWait, join_lines(k_wait), {{"value", str}}},
      {t::kScratchpad, join_lines(k_scratchpad), {{"value", str}}},
      {t::kTodoList, join_lines(k_todo_list), {{"value", str}}},
      {t::kUpdateTodo, join_lines(k_update_todo), {{"value", str}}},
      {t::kDone, join_lines(k_done), {{"value", str}}},
  };
}

// Registry-entry form of the check. An entry that is no object, or that has no string name, is
// never a tab tool, so without_tab_tools keeps it. Otherwise t::is_tab_tool decides by the name.
bool is_tab_tool(const Json& tool) {
  if (!tool.is_object()) return false;
  auto it = tool.find("name");
  if (it == tool.end() || !it->is_string()) return false;
  return t::is_tab_tool(it->get_ref<const std::string&>());
}

// Gathers the string names of the registry's object entries. Entries without one are skipped
// rather than failing.
ToolNameSet collect_names(const Json& registry) {
  ToolNameSet names;
  for (const auto& tool : registry) {
    if (!tool.is_object()) continue;
    auto it = tool.find("name");
    if (it != tool.end() && it->is_string()) names.insert(it->get<std::string>());
  }
  return names;
}

}  // namespace

// Builds one registry entry. Each note field becomes a string property with its own description,
// then each parameter is added with its schema; a parameter named like a note field replaces it.
// Every property ends up required except the one named by optional_field. A name that matches no
// property leaves them all required.
Json make_tool_definition(std::string_view name, std::string_view description,
                          const NoteFields& note_fields,
                          const std::vector<std::pair<std::string, Json>>& parameters,
                          std::optional<std::string_view> optional_field) {
  // Note fields go in first, so action parameters are added after them.
  Json properties = Json::object();
  for (const auto& f : note_fields) {
    Json p = Json::object();
    p["type"] = "string";
    p["description"] = f.description;
    properties[f.name] = std::move(p);
  }
  // Every parameter counts: a tool with more than three must not lose any.
  for (const auto& [pname, schema] : parameters) properties[pname] = schema;

  Json required = Json::array();
  // required is collected from the finished properties object, so it follows that object's key
  // iteration order.
  for (const auto& el : properties.items()) {
    // The match is on the exact key, so optional_field must spell the property name exactly.
    if (optional_field && el.key() == *optional_field) continue;
    required.push_back(el.key());
  }
  Json params = Json::object();
  params["type"] = "object";
  // An object schema made of type, properties and the required list.
  params["properties"] = std::move(properties);
  params["required"] = std::move(required);

  Json tool = Json::object();
  // The entry's keys are set in the order name, parameters, description.
  tool["name"] = std::string(name);
  tool["parameters"] = std::move(params);
  tool["description"] = std::string(description);
  return tool;
}

// The note tool, when given, is copied in first, followed by the sixteen action tools without note
// fields; a null pointer yields the sixteen alone. No optional field is passed, so every action
// parameter is required; for example, click requires both id and times.
Json build_tool_registry(const Json* note_tool) {
  Json registry = Json::array();
  // Copied, so later changes to the registry never reach the static note tool.
  if (note_tool) registry.push_back(*note_tool);
  for (const auto& tool : action_tools())
    registry.push_back(make_tool_definition(tool.name, tool.description, {}, tool.parameters, std::nullopt));
  return registry;
}

// Copies every entry that is_tab_tool rejects, keeping their order.
Json without_tab_tools(const Json& registry) {
  Json out = Json::array();
  // A non-array registry gives [] instead of iterating the values of an object.
  if (!registry.is_array()) return out;
  for (const auto& tool : registry)
    if (!is_tab_tool(tool)) out.push_back(tool);
  return out;
}

// Function-local statics: built once, concurrent first callers wait.

const NoteFields& reasoning_note_fields() {
  // Three fields, in the order thinking, memory, next_goal. Each pairs a t:: field name with the
  // matching description text above.
  static const NoteFields v{{std::string(t::kThinkingField), k_thinking_field},
                            {std::string(t::kMemoryField), k_memory_field},
                            {std::string(t::kNextGoalField), k_reasoning_next_goal_field}};
  return v;
}

const NoteFields& memory_note_fields() {
  // The fast note has only this field, so the memory tool has a single property.
  static const NoteFields v{{std::string(t::kNextGoalField), k_memory_next_goal_field}};
  return v;
}

const Json& reasoning_tool() {
  // Calling reasoning_note_fields() inside this initializer builds that static first, on demand,
  // so the order of static initialization in the file does not matter. The tool has no action
  // parameters. Only the field that t::optional_field_of names for it, if any, is left out of
  // required.
  static const Json v = make_tool_definition(t::kReasoningTool, join_lines(k_reasoning), reasoning_note_fields(), {},
                                             t::optional_field_of(t::kReasoningTool));
  // Returned by reference to the static, so the registries copy it without rebuilding the
  // description.
  return v;
}

const Json& memory_tool() {
  // Built the same way as reasoning_tool, from the single fast field.
  static const Json v =
      make_tool_definition(t::kMemoryTool, join_lines(k_memory), memory_note_fields(), {},
                           t::optional_field_of(t::kMemoryTool));
  return v;
}

const Json& quality_tool_registry() {
  // Quality mode: the reasoning tool followed by the sixteen action tools, built once into this
  // static.
  static const Json v = build_tool_registry(&reasoning_tool());
  return v;
}

const Json& fast_tool_registry() {
  // Fast mode: the memory tool followed by the same sixteen action tools.
  static const Json v = build_tool_registry(&memory_tool());
  return v;
}

const Json& quality_single_tab_registry() {
  // Derived from the full registry, so this variant matches it except for the entries is_tab_tool
  // accepts.
  static const Json v = without_tab_tools(quality_tool_registry());
  return v;
}

const Json& fast_single_tab_registry() {
  static const Json v = without_tab_tools(fast_tool_registry());
  return v;
}

const ToolNameSet& quality_tool_names() {
  // Taken from the full registry, tab tools included, so tool_names_for needs no single_tab flag.
  static const ToolNameSet v = collect_names(quality_tool_registry());
  return v;
}

// Fast counterpart of quality_tool_names. The note tool is the only entry in which the two
// registries differ.
const ToolNameSet& fast_tool_names() {
  static const ToolNameSet v = collect_names(fast_tool_registry());
  return v;
}

// Default arguments, keyed first by tool name and then by argument name, for both note tools and
// all sixteen action tools. Each value has the JSON type of its schema in the registry. For
// example, click gets {"id": 0, "times": 1} and input gets {"id": 0, "value": "", "enter": false}.
const Json& tool_argument_defaults() {
  // An immediately invoked lambda, so the helper lambdas and the whole table are built within one
  // static initialization.
  static const Json v = [] {
    // Turns (name, default) pairs into one object. A repeated name would keep the last default.
    auto fields = [](std::initializer_list<std::pair<std::string_view, Json>> fs) {
      Json o = Json::object();
      for (const auto& [k, d] : fs) o[std::string(k)] = d;
      return o;
    };
    // Every note field defaults to "", whichever note tool it belongs to. names is any range of
    // values convertible to string_view; here it is a t:: field list.
    auto note_fields = [&](auto names) {
      Json o = Json::object();
      for (std::string_view k : names) o[std::string(k)] = "";
      return o;
    };
    const Json e = "";
    // Explicit 64-bit integers, so these defaults are stored as JSON integers.
    const Json zero = std::int64_t{0};
    const Json one = std::int64_t{1};
    Json d = Json::object();
    // Each call replaces any earlier entry for the same tool. Every tool is set exactly once
    // below.
    auto set = [&](std::string_view tool, Json v) { d[std::string(tool)] = std::move(v); };
    set(t::kReasoningTool, note_fields(t::kReasoningFields));
    set(t::kMemoryTool, note_fields(t::kMemoryFields));
    set(t::kNewTab, fields({{"value", e}}));
    set(t::kSwitchTab, fields({{"id", zero}}));
    set(t::kCloseTab, fields({{"id", zero}}));
    set(t::kUpdateTab, fields({{"value", e}}));
    set(t::kNavigateTab, fields({{"value", "reload"}}));
    set(t::kClick, fields({{"id", zero}, {"times", one}}));
    set(t::kHoldClick, fields({{"id", zero}, {"time", one}}));
    set(t::kInput, fields({{"id", zero}, {"value", e}, {"enter", false}}));
    set(t::kKeyboard, fields({{"value", e}}));
    set(t::kRunScript, fields({{"id", zero}, {"value", e}}));
    set(t::kScroll, fields({{"id", zero}, {"direction", "down"}}));
    set(t::kWait, fields({{"value", e}}));
    set(t::kScratchpad, fields({{"value", e}}));
    set(t::kTodoList, fields({{"value", e}}));
    set(t::kUpdateTodo, fields({{"value", e}}));
    set(t::kDone, fields({{"value", e}}));
    return d;
  }();
  return v;
}

// Only the exact string "fast" selects fast mode; "Fast", "" or any other value selects quality.
bool is_fast_speed(std::string_view speed) { return speed == "fast"; }

// Chooses among the four static registries. The returned reference stays valid for the rest of the
// program, so callers may keep it.
const Json& tool_registry_for(std::string_view speed, bool single_tab) {
  if (is_fast_speed(speed)) return single_tab ? fast_single_tab_registry() : fast_tool_registry();
  // Every speed other than "fast" takes this branch.
  return single_tab ? quality_single_tab_registry() : quality_tool_registry();
}

// Uses the same speed rule as tool_registry_for, so the fields match the note tool that heads the
// chosen registry.
const NoteFields& note_fields_for(std::string_view speed) {
  return is_fast_speed(speed) ? memory_note_fields() : reasoning_note_fields();
}

// Takes no single_tab flag, because both name sets come from the full registries.
const ToolNameSet& tool_names_for(std::string_view speed) {
  return is_fast_speed(speed) ? fast_tool_names() : quality_tool_names();
}

}  // namespace an::llm
