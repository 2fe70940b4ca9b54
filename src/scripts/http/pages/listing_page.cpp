// The listing page and the error pages. Everything a page shows is in the answer itself (style,
// script, glyphs, QR code), so the page makes no request of its own and its policy can forbid all.
#include "scripts/http/pages/listing_page.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "scripts/http/pages/kind_glyphs.h"
#include "scripts/http/pages/phone_addresses.h"
#include "scripts/http/pages/picture_names.h"
#include "scripts/http/pages/qr_code.h"
#include "scripts/http/protocol/dates.h"
#include "scripts/http/protocol/paths.h"
#include "scripts/http/protocol/response.h"
#include "scripts/os/system.h"

namespace scripts {

namespace {

// Constant texts only: connection threads may still read them while the process exits.

// Shared by the listing and the error pages (base_style). Colours in custom properties so that dark
// mode is a single block, the kinds' colours among them (kind_glyphs.h); [hidden] wins over any
// display set here.
constexpr std::string_view base_style_light =
    ":root{color-scheme:light dark;--bg:#fff;--fg:#1c2024;--muted:#5e6873;--line:#e4e8ec;--accent:#0b57c2;"
    "--hover:#f2f5f8;--field:#f5f7f9;--raised:#fff;--shadow:rgba(20,30,40,.16);";
constexpr std::string_view base_style_dark =
    "}@media(prefers-color-scheme:dark){:root{--bg:#15181b;--fg:#e7e9ec;--muted:#9aa4ae;--line:#2a3036;"
    "--accent:#8ab4f8;--hover:#1e2328;--field:#1d2125;--raised:#1f2428;--shadow:rgba(0,0,0,.5);";
constexpr std::string_view base_style_rest =
    "}}*{box-sizing:border-box}[hidden]{display:none!important}"
    "html{-webkit-text-size-adjust:100%;text-size-adjust:100%}"
    "body{margin:0;background:var(--bg);color:var(--fg);"
    "font:16px/1.45 system-ui,-apple-system,\"Segoe UI\",Roboto,\"Noto Sans\",sans-serif}"
    "a{color:var(--accent)}"
    ".wrap{max-width:72rem;margin:0 auto;padding:0 max(1rem,env(safe-area-inset-left)) 2rem}";

// Before the kinds' glyph rules (kind_glyphs.h).
constexpr std::string_view listing_style_before_kinds =
    "header{padding:1.25rem 0 .75rem}"
    ".crumbs{margin:0;font-size:1.375rem;font-weight:650;line-height:1.35;overflow-wrap:anywhere}"
    // Each crumb a tap target of 44 px, as tall as a row.
    ".crumbs a{display:inline-block;min-height:2.75rem;padding:.45rem 0;vertical-align:middle;"
    "text-decoration:none;border-radius:.25rem}"
    ".crumbs a:hover{text-decoration:underline}"
    ".crumbs .sep{color:var(--muted);font-weight:400;margin:0 .35em}"
    // The box takes a line of its own on a phone, the buttons share the next; one line when wide.
    ".tools{display:flex;flex-wrap:wrap;align-items:flex-start;gap:.5rem;margin-top:.875rem}"
    "#filter{flex:1 1 14rem;min-width:0;height:2.75rem;padding:0 .875rem;font:inherit;color:inherit;"
    "background:var(--field);border:1px solid var(--line);border-radius:.75rem}"
    "#filter:focus{outline:2px solid var(--accent);outline-offset:-1px}"
    ".dl,.qr summary{display:flex;align-items:center;gap:.375rem;height:2.75rem;padding:0 .75rem;"
    "border:1px solid var(--line);border-radius:.75rem;color:var(--accent);font-size:.9375rem;"
    "text-decoration:none;white-space:nowrap;user-select:none}"
    ".dl:hover,.qr summary:hover,.qr[open] summary{background:var(--hover)}"
    ".dl svg,.qr summary svg{flex:none;width:1.25rem;height:1.25rem;fill:currentColor}"
    // List or grid: on a phone the glyphs alone, so that the switch shares the filter's line; the
    // words stay for screen readers. The outline is a shadow, so that each half is 44 px tall.
    ".views{position:relative;display:flex;border-radius:.75rem;box-shadow:inset 0 0 0 1px var(--line)}"
    ".views>*{display:flex;align-items:center;justify-content:center;gap:.375rem;min-width:2.75rem;"
    "height:2.75rem;padding:0 .625rem;border-radius:.75rem;color:var(--accent);font-size:.9375rem;"
    "text-decoration:none}"
    ".views a:hover{background:var(--hover)}"
    ".views [aria-current]{color:var(--fg);background:var(--line)}"
    ".views svg{flex:none;width:1.25rem;height:1.25rem;fill:currentColor}"
    ".views "
    ".vl{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%);white-space:nowrap}"
    "@media(min-width:36rem){.views .vl{position:static;width:auto;height:auto;clip-path:none}}"
    ".qr{position:relative;margin-left:auto}"
    ".qr summary{cursor:pointer;list-style:none}"
    ".qr summary::-webkit-details-marker{display:none}"
    ".qr-box{position:absolute;right:0;top:3.25rem;z-index:2;width:min(18rem,calc(100vw - "
    "2rem));padding:1rem;"
    "background:var(--raised);border:1px solid var(--line);border-radius:1rem;"
    "box-shadow:0 .5rem 2rem var(--shadow);max-height:calc(100vh - 8rem);overflow-y:auto}"
    ".qr-box figure{margin:0}.qr-box figure+figure{margin-top:1.25rem}"
    ".qr-box svg{display:block;width:100%;height:auto;border-radius:.5rem}"
    ".qr-box p,.qr-box figcaption{margin:.5rem 0 0;font-size:.8125rem;color:var(--muted);"
    "overflow-wrap:anywhere}"
    ".qr-box p{margin:0 0 .75rem}"
    ".qr-box .qr-url{color:var(--fg);font-family:ui-monospace,\"SF Mono\",Menlo,Consolas,monospace}"
    ".cols{display:flex;align-items:center;gap:.25rem;margin-top:.5rem;font-size:.875rem;color:var(--muted)}"
    ".cols a{display:flex;align-items:center;min-height:2.75rem;padding:0 .625rem;border-radius:.5rem;"
    "color:inherit;text-decoration:none}"
    ".cols a:hover{background:var(--hover)}"
    ".cols a[aria-current]{color:var(--fg);font-weight:600}"
    ".rows{border-top:1px solid var(--line)}"
    // Rows come in chunks, and a chunk off screen is neither styled nor laid out until it comes
    // near: a folder of 10,000 entries shows at once and filters within a frame. The size is a
    // guess for chunks never shown; the filter's script keeps it close.
    ".chunk{content-visibility:auto;contain-intrinsic-size:auto 5700px}"
    // Phone: the name takes the width, size and time share a smaller second line.
    ".rows a{display:grid;grid-template:auto auto/2.25rem auto minmax(0,1fr);grid-template-areas:\"k n n\" "
    "\"k s t\";"
    "align-items:center;min-height:3.5rem;padding:.5rem;border-bottom:1px solid "
    "var(--line);"
    "color:inherit;text-decoration:none}"
    ".rows a:hover{background:var(--hover)}"
    ".rows a:focus-visible{outline:2px solid var(--accent);outline-offset:-2px}"
    // The kind glyph: a mask over the kind's colour, no element of its own.
    ".rows a::before{content:\"\";grid-area:k;width:1.5rem;height:1.5rem;background:var(--c);"
    "-webkit-mask:var(--g) center/contain no-repeat;mask:var(--g) center/contain no-repeat}"
    ".n{grid-area:n;overflow-wrap:anywhere}"
    ".s,.rows "
    "time{font-size:.8125rem;color:var(--muted);font-variant-numeric:tabular-nums;white-space:nowrap}"
    ".s{grid-area:s}.rows time{grid-area:t}"
    ".s::after{content:\"\\00b7\";margin:0 .5em}"
    ".d .n{font-weight:600}.up .n{color:var(--muted)}.rows .up{grid-template-areas:\"k n n\"}";

// After the kinds' glyph rules.
constexpr std::string_view listing_style_after_kinds =
    ".note,footer{color:var(--muted);font-size:.875rem;padding:1rem .5rem}"
    // Wide screens: one line per entry, size and time in columns under their headings.
    "@media(min-width:48rem){"
    ".rows a,.cols{display:grid;grid-template-columns:1.25rem minmax(0,1fr) 7rem 9.5rem;column-gap:.75rem}"
    ".rows a{grid-template-areas:\"k n s t\";min-height:2.75rem;padding:.3rem .5rem}"
    ".rows .up{grid-template-areas:\"k n n n\"}"
    ".chunk{contain-intrinsic-size:auto 4500px}"
    ".rows a::before{width:1.25rem;height:1.25rem}"
    ".cols{padding:0 .5rem}.cols a{padding:0}.cols .c-n{grid-column:2}.cols .c-s{justify-content:flex-end}"
    ".s{text-align:right}.s::after{content:none}.cols .sort-label{display:none}}";

constexpr std::string_view error_style =
    ".err{padding-top:18vh;max-width:36rem}"
    ".err "
    ".code{margin:0;font-size:4rem;font-weight:700;line-height:1;color:var(--muted);letter-spacing:-.02em}"
    ".err h1{margin:.5rem 0 .75rem;font-size:1.5rem}"
    ".err p{margin:0 0 .75rem}"
    ".err .detail{color:var(--muted);font-size:.875rem;overflow-wrap:anywhere}"
    ".err .home{display:inline-flex;align-items:center;min-height:2.75rem;margin-top:1rem;padding:0 1.125rem;"
    "border:1px solid var(--line);border-radius:.75rem;text-decoration:none;font-weight:600;"
    "overflow-wrap:anywhere}"
    ".err .home:hover{background:var(--hover)}.err .home+.home{margin-left:.5rem}";

// Grid pages only, after the listing's style: the entries as square tiles, three across on a
// phone, up to six on a wide screen; a picture's tile shows its preview, any other its kind's glyph
// from the listing's classes, drawn larger. The headings are a plain row, no longer the columns of
// the rows.
constexpr std::string_view grid_style =
    ".cols{display:flex}.cols a{padding:0 .625rem}"
    ".tiles{display:grid;gap:.875rem .5rem;padding-top:.75rem;"
    "border-top:1px solid var(--line)}"
    ".tiles,.tiles .chunk{grid-template-columns:repeat(3,minmax(0,1fr))}"
    "@media(min-width:36rem){.tiles,.tiles .chunk{grid-template-columns:repeat(4,minmax(0,1fr))}}"
    "@media(min-width:48rem){.tiles,.tiles .chunk{grid-template-columns:repeat(5,minmax(0,1fr))}}"
    "@media(min-width:62rem){.tiles,.tiles .chunk{grid-template-columns:repeat(6,minmax(0,1fr))}}"
    // Each chunk a grid of its own across the whole width, so that the browser lays out only the
    // chunks on screen: as one grid of 10,000 tiles, a keystroke in the filter cost 60 to 100 ms.
    // The filter's script pulls a chunk up by a line where the one before ends short, so that the
    // tiles it leaves run on without a gap; the chunk's empty cells then lie over those tiles, so
    // they let taps through. Every tile as tall as a two-line name, so that each line of tiles is.
    // An unmeasured chunk is taken to be about as tall as tiles_per_chunk tiles on a phone, 20 lines;
    // the filter's script sets each chunk's measured height.
    ".tiles .chunk{grid-column:1/-1;display:grid;gap:inherit;"
    "contain-intrinsic-size:auto 3500px;pointer-events:none}"
    ".tiles .chunk>*{pointer-events:auto}"
    // The parent folder: a bar across, above the tiles, rather than a tile alone on its line.
    ".tiles>.up{grid-column:1/-1;grid-template:\"p n\" auto/2.75rem minmax(0,1fr);align-items:center;"
    "column-gap:.75rem;min-height:2.75rem}"
    ".tiles>.up .n{text-align:left;min-height:0}"
    ".tiles a{display:grid;grid-template:\"p\" auto \"n\" auto/minmax(0,1fr);align-content:start;"
    "gap:.3125rem;color:inherit;text-decoration:none;border-radius:.625rem}"
    // The square, then the glyph on it; a picture's preview covers both once it has come.
    ".tiles a::before{content:\"\";grid-area:p;aspect-ratio:1;border-radius:.625rem;background:var(--field)}"
    ".tiles a::after{content:\"\";grid-area:p;place-self:center;width:40%;aspect-ratio:1;background:var(--c);"
    "-webkit-mask:var(--g) center/contain no-repeat;mask:var(--g) center/contain no-repeat}"
    ".tiles img{grid-area:p;position:relative;z-index:1;display:block;width:100%;height:auto;aspect-ratio:1;"
    "object-fit:cover;border-radius:.625rem;background:var(--field)}"
    // A picture's glyph would lie under its preview, never seen, yet its mask image cost layouts
    // and paints of its own: about half the layouts of a phone's first screen of photos.
    ".tiles .i.m::after{content:none}"
    ".tiles .n{grid-area:n;min-height:2.6em;padding:0 "
    ".125rem;font-size:.8125rem;line-height:1.3;text-align:center;"
    "display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:2;overflow:hidden}"
    ".tiles a:hover .n{text-decoration:underline}"
    ".tiles a:focus-visible{outline:2px solid var(--accent);outline-offset:2px}"
    // A video's play mark, in a corner of its square.
    ".tiles .v::before{background:url(\"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' "
    "viewBox='0 0 24 24'><circle cx='12' cy='12' r='12' fill-opacity='.6'/><path d='M9.5 7v10l8-5z' "
    "fill='white'/></svg>\") right .4rem bottom .4rem/1.75rem no-repeat,var(--field)}"
    // The viewer: the whole screen, black in either scheme, as photographs are best seen.
    ".viewer{width:100%;height:100%;max-width:none;max-height:none;margin:0;padding:0;border:0;"
    "background:#000;color:#fff;overflow:hidden}"
    ".viewer[open]{display:grid;grid-template:auto minmax(0,1fr)/minmax(0,1fr)}"
    ".viewer::backdrop{background:#000}"
    ".vbar{display:flex;align-items:center;gap:.25rem;min-width:0;padding:.25rem "
    "max(.25rem,env(safe-area-inset-right)) .25rem max(1rem,env(safe-area-inset-left));font-size:.9375rem}"
    ".vname{flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}"
    ".vpos{color:#c4c8cc;font-size:.8125rem;font-variant-numeric:tabular-nums;white-space:nowrap}"
    ".viewer a,.viewer button{display:inline-flex;align-items:center;justify-content:center;"
    "min-width:2.75rem;min-height:2.75rem;padding:0 .5rem;border:0;border-radius:.5rem;color:#fff;"
    "background:none;font:inherit;text-decoration:none;cursor:pointer}"
    ".viewer a:hover,.viewer button:hover{background:rgba(255,255,255,.16)}"
    ".viewer :focus-visible{outline:2px solid #8ab4f8;outline-offset:-2px}"
    ".viewer svg{width:1.5rem;height:1.5rem;fill:currentColor}"
    ".stage{position:relative;min-height:0}"
    ".stage img,.stage video{display:block;width:100%;height:100%;object-fit:contain}"
    ".vprev,.vnext{position:absolute;top:50%;transform:translateY(-50%);height:4rem;"
    "background:rgba(0,0,0,.4)!important}"
    ".vprev{left:max(.25rem,env(safe-area-inset-left))}.vnext{right:max(.25rem,env(safe-area-inset-right))}";

constexpr std::string_view qr_glyph =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path fill-rule=\"evenodd\" d=\"M3 3h8v8H3zM5 "
    "5v4h4V5zM13 3h8"
    "v8h-8zM15 5v4h4V5zM3 13h8v8H3zM5 15v4h4v-4zM13 13h2v2h-2zM17 13h4v2h-4zM15 15h2v2h-2zM13 17h2v4h-2z"
    "M17 17h2v2h-2zM19 19h2v2h-2zM17 19h2v2h-2z\"/></svg>";

constexpr std::string_view grid_glyph =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path d=\"M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 "
    "13h7v7h-7z\"/></svg>";

constexpr std::string_view list_glyph =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path d=\"M4 5h3v3H4zM9 5.5h11v2H9zM4 10.5h3v3H4zM9 "
    "11h11v2H9zM4 16h3v3H4zM9 16.5h11v2H9z\"/></svg>";

constexpr std::string_view download_glyph =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path d=\"M11 3h2v9.17l3.59-3.58L18 10l-6 6-6-6 "
    "1.41-1.41L11 12.17zM5 18h14v2H5z\"/></svg>";

// Hides the rows whose names do not contain the typed text, ignoring case in any script and
// accents (decomposed, marks dropped: "cafe" finds "Café"; plain ASCII names skip that step,
// which costs most of the folding), and counts what is shown in the footer. Names are read and
// folded once, on first use, when a row's height is also measured (a tile's as its share of a
// line of tiles). A keystroke decides every row in plain script, then shows the result at once in
// the chunks on screen or near it and hands the others to short slices after the frame (the list
// is aria-busy until they are done), so that typing keeps up with any number of rows. On a grid,
// where each chunk is a grid of its own, a chunk following one that ends short of a full line is
// pulled up by a line and its first tile set in the next free column, so that the tiles left run
// on as one grid; what a pull leaves over (a chunk that fits in the line above) carries to the
// next. A new width remeasures the line. Runs after the rows, from the tail.
constexpr std::string_view filter_script =
    "(function(){"
    "var box=document.getElementById('filter'),note=document.getElementById('nomatch'),"
    "list=document.getElementById('rows'),chunks=list.querySelectorAll('#rows>.chunk'),"
    "names=null,dirs=[],shows=[],first=[],done=[],sizes=[],last='',row_px=50,pending=0,timer=0,frame=0,"
    "cols=0,step=0,gap=0,leads=[],pulls=[],"
    "foot=document.getElementById('count'),whole=foot?foot.textContent:'';"
    "if(!box)return;"
    "function fold(t){return(/[^\\x00-\\x7f]/.test(t)?t.normalize('NFD').replace(/\\p{M}/gu,''):t)"
    ".toLocaleLowerCase()}"
    "function part(n,of,word){return n.toLocaleString('en')+' of '+of.toLocaleString('en')+' "
    "'+word+(of===1?'':'s')}"
    "function count(shown,dirs_shown){if(!foot)return;if(last===''){foot.textContent=whole;return}"
    "var d=+foot.dataset.folders,f=+foot.dataset.files,t=[];if(d)t.push(part(dirs_shown,d,'folder'));"
    "if(f||!d)t.push(part(shown-dirs_shown,f,'file'));foot.textContent=t.join(', ')}"
    "function prepare(){if(names)return;names=[];"
    "for(var c=0;c<chunks.length;c++){first[c]=names.length;var rows=chunks[c].children;"
    "for(var "
    "j=0;j<rows.length;j++){names.push(fold(rows[j].firstChild.textContent));dirs.push(rows[j].className==='"
    "d')}}"
    "first[chunks.length]=names.length;measure()}"
    "function measure(){var r=list.querySelector('.chunk:not([hidden])>a:not([hidden])');if(!r)return;"
    "if(!list.classList.contains('tiles')){row_px=r.offsetHeight*r.offsetWidth/"
    "list.clientWidth||row_px;return}"
    "var st=getComputedStyle(list);cols=st.gridTemplateColumns.split(' "
    "').length;gap=parseFloat(st.rowGap)||0;"
    "step=r.getBoundingClientRect().height+gap;row_px=step/cols}"
    "function sync(c){if(done[c]===last)return;done[c]=last;var rows=chunks[c].children,k=first[c];"
    "for(var j=0;j<rows.length;j++,k++)if(rows[j].hidden===shows[k])rows[j].hidden=!shows[k]}"
    "function rest(){var "
    "end=performance.now()+5;while(pending<chunks.length&&performance.now()<end)sync(pending++);"
    "if(pending<chunks.length)timer=setTimeout(rest,0);else list.removeAttribute('aria-busy')}"
    "function apply(){prepare();var q=fold(box.value.trim());if(q===last)return;last=q;"
    "var y=list.getBoundingClientRect().top,view=innerHeight,shown=0,dirs_shown=0,carry=0;"
    "for(var c=0;c<chunks.length;c++){var n=0;"
    "for(var k=first[c];k<first[c+1];k++){var "
    "s=q===''||names[k].indexOf(q)>=0;shows[k]=s;if(s){n++;if(dirs[k])dirs_shown++}}"
    // A chunk left without rows is hidden; the others get the size their rows will take.
    "var chunk=chunks[c],px=n*row_px;if(chunk.hidden!==(n===0))chunk.hidden=n===0;"
    "if(cols&&n){var lead=shown%cols,t=null,m=-carry,h=Math.ceil((lead+n)/cols)*step-gap;"
    "if(lead){for(var k=first[c],j=0;!shows[k];k++)j++;t=chunk.children[j];m-=step}"
    "if(leads[c]!==t){if(leads[c])leads[c].style.gridColumnStart='';leads[c]=t}"
    "if(t)t.style.gridColumnStart=lead+1;if(pulls[c]!==m){pulls[c]=m;chunk.style.marginTop=m?m+'px':''}"
    "carry=h+m<0?-(h+m):0;px=h}"
    "if(sizes[c]!==px){sizes[c]=px;chunk.style.containIntrinsicBlockSize=px+'px'}"
    "if(n&&y<2*view&&y+px>-view)sync(c);y+=px;shown+=n}"
    "note.hidden=shown>0||names.length===0;count(shown,dirs_shown);pending=0;list.setAttribute('aria-busy','"
    "true');"
    "cancelAnimationFrame(frame);clearTimeout(timer);"
    "frame=requestAnimationFrame(function(){timer=setTimeout(rest,0)})}"
    "box.hidden=false;box.addEventListener('focus',prepare);box.addEventListener('input',apply);"
    "addEventListener('resize',function(){if(!cols)return;var was=cols;measure();if(last!==''||cols!==was){"
    "last=null;apply()}});"
    "box.addEventListener('keydown',function(e){if(e.key==='Escape'&&box.value){box.value='';apply()}});"
    "if(box.value)apply()"
    "})();";

// Closes the QR panel on Escape and on a tap anywhere outside it, as a pop-up is expected to.
// Pointerdown rather than click: a tap on a plain part of the page gives no click on some phones.
constexpr std::string_view qr_script =
    "(function(){var qr=document.querySelector('details.qr');if(!qr)return;"
    "document.addEventListener('keydown',function(e){if(e.key==='Escape'&&qr.open){qr.open=false;"
    "qr.querySelector('summary').focus()}});"
    "document.addEventListener('pointerdown',function(e){if(qr.open&&!qr.contains(e.target))qr.open=false})"
    "})();";

// The viewer of a grid page, filled by its script; without script it never opens and the tiles
// stay plain links to the files. Its link to the original gets its address when it opens.
constexpr std::string_view viewer_bar =
    "<div class=\"vbar\"><span id=\"vname\" class=\"vname\"></span><span class=\"vpos\"></span>"
    "<a class=\"vorig\">Original</a><button type=\"button\" class=\"vclose\" aria-label=\"Close\">"
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path d=\"M6.4 5 12 10.6 17.6 5 19 6.4 13.4 12l5.6 "
    "5.6-1.4 1.4-5.6-5.6L6.4 19 5 17.6 10.6 12 5 6.4z\"/></svg></button></div>\n"
    "<div class=\"stage\"><img alt=\"\" hidden><video controls playsinline preload=\"metadata\" "
    "hidden></video>"
    "<button type=\"button\" class=\"vprev\" aria-label=\"Previous\"><svg viewBox=\"0 0 24 24\" "
    "aria-hidden=\"true\"><path d=\"M15.4 5 17 6.6 11.6 12l5.4 5.4-1.6 1.6-7-7z\"/></svg></button>"
    "<button type=\"button\" class=\"vnext\" aria-label=\"Next\"><svg viewBox=\"0 0 24 24\" "
    "aria-hidden=\"true\"><path d=\"M8.6 5 7 6.6l5.4 5.4L7 17.4 8.6 19l7-7z\"/></svg></button></div>\n";

// Opens a picture's or a video's tile (class "m") in the viewer, a modal dialog: the picture's
// screen preview (the query in the dialog's data-preview), its tile's preview until that has
// come, or the video itself, stepping through the tiles that the filter leaves, in the listing's
// order, by the arrow keys, the buttons or a swipe. Opening adds an entry to the history, so that
// Back closes the viewer, and any close (Escape, the button) takes the entry away again. A click
// with a modifier still opens the link as the browser would. Runs after the rows, from the tail.
constexpr std::string_view viewer_script =
    "(function(){"
    "var box=document.getElementById('viewer'),list=document.getElementById('rows');"
    "if(!box||!box.showModal)return;"
    "var img=box.querySelector('img'),video=box.querySelector('video'),name=box.querySelector('.vname'),"
    "pos=box.querySelector('.vpos'),orig=box.querySelector('.vorig'),prev=box.querySelector('.vprev'),"
    "next=box.querySelector('.vnext'),query='?'+box.dataset.preview,items=[],at=-1,x0=null,y0=0;"
    // A page reloaded with the viewer open comes back without it: its entry is a plain one again.
    "if(history.state&&history.state.viewer)history.replaceState(null,'');"
    "function stop(){video.pause();video.removeAttribute('src');video.load()}"
    "function show(i){at=i;var a=items[i],href=a.getAttribute('href'),n=a.querySelector('.n').textContent,"
    "is_video=a.classList.contains('v');"
    "name.textContent=n;pos.textContent=(i+1)+' / '+items.length;orig.href=href;"
    "prev.hidden=i===0;next.hidden=i===items.length-1;stop();img.hidden=is_video;video.hidden=!is_video;"
    "if(is_video){img.removeAttribute('src');video.src=href}"
    // The tile's preview shows at once, never the picture before; the screen's takes its place once
    // it has come. The next picture's is asked for at once, so that a step shows it without a wait.
    "else{img.alt=n;var big=new Image(),full=href+query;img.src=a.querySelector('img').getAttribute('src');"
    "big.onload=function(){if(items[at]===a)img.src=full};big.src=full;"
    "var b=items[i+1];if(b&&!b.classList.contains('v'))new Image().src=b.getAttribute('href')+query}}"
    "function step(d){var i=at+d;if(box.open&&i>=0&&i<items.length)show(i)}"
    "list.addEventListener('click',function(e){var a=e.target.closest('a.m');"
    "if(!a||e.button!==0||e.ctrlKey||e.metaKey||e.shiftKey||e.altKey)return;e.preventDefault();"
    "items=Array.prototype.filter.call(list.querySelectorAll('a.m'),"
    "function(t){return!t.closest('[hidden]')});"
    "show(items.indexOf(a));box.showModal();history.pushState({viewer:1},'')});"
    "box.addEventListener('close',function(){stop();img.removeAttribute('src');"
    "if(history.state&&history.state.viewer)history.back()});"
    "addEventListener('popstate',function(){if(box.open)box.close()});"
    "box.querySelector('.vclose').addEventListener('click',function(){box.close()});"
    "prev.addEventListener('click',function(){step(-1)});next.addEventListener('click',function(){step(1)});"
    // The arrows of a focused video seek in it instead.
    "box.addEventListener('keydown',function(e){if(e.target===video)return;"
    "if(e.key==='ArrowLeft')step(-1);else if(e.key==='ArrowRight')step(1)});"
    // A swipe is a mostly sideways move of one finger; with the page zoomed in, it pans instead.
    "box.addEventListener('touchstart',function(e){var t=e.touches[0];"
    "x0=e.touches.length===1&&!(window.visualViewport&&visualViewport.scale>1.01)?t.clientX:null;"
    "y0=t.clientY},{passive:true});"
    "box.addEventListener('touchend',function(e){if(x0===null)return;var t=e.changedTouches[0],"
    "dx=t.clientX-x0,dy=t.clientY-y0;x0=null;"
    "if(Math.abs(dx)>50&&Math.abs(dx)>2*Math.abs(dy))step(dx<0?1:-1)})"
    "})();";

// Rows per chunk of the page: small enough that styling the chunks on screen is quick, large
// enough that the browser tracks few chunks.
constexpr std::size_t rows_per_chunk = 100;

// Tiles per chunk of a grid page: every chunk is a grid of its own, and a whole number of lines at
// three, four, five or six across, so that unfiltered chunks meet without a gap. The first chunk
// is laid out and painted whole before a picture shows: 60 rather than 120 brought the first
// screen of photos on a phone forward by about 6% (median of five paired runs).
constexpr std::size_t tiles_per_chunk = 60;

// Pictures fetched as the page is read rather than once laid out: about the first screen of a
// phone (five lines of three) or of a desktop (three of six). Lazy ones waited for the layout and
// started a few hundred milliseconds later; the browser fetches lazy ones near the screen anyway.
constexpr std::size_t eager_pictures = 18;

// The whole style of each page, made once from the constant texts and the kinds' glyphs; never
// destroyed, as connection threads may still read it while the process exits.
const std::string& base_style() {
    static const std::string* const style = new std::string(
        std::string(base_style_light) + kind_colour_properties(false) + std::string(base_style_dark) +
        kind_colour_properties(true) + std::string(base_style_rest));
    return *style;
}

const std::string& listing_style() {
    static const std::string* const style =
        new std::string(std::string(listing_style_before_kinds) + kind_glyph_rules() +
                        std::string(listing_style_after_kinds));
    return *style;
}

struct Heading {
    SortKey key;
    std::string_view column_class;
    std::string_view text;
};

constexpr Heading headings[] = {
    {SortKey::name, "c-n", "Name"}, {SortKey::size, "c-s", "Size"}, {SortKey::time, "c-t", "Modified"}};

std::string root_name_of(std::string_view served_folder_name) {
    return served_folder_name.empty() ? std::string("/") : html_escape(served_folder_name);
}

// "../" as many times as `levels`, or "./" for none: breadcrumbs relative to the listed folder.
std::string up_levels(std::size_t levels) {
    if (levels == 0)
        return "./";
    std::string path;
    for (std::size_t i = 0; i < levels; ++i)
        path += "../";
    return path;
}

// The QR panel: one code per address a phone can open, each with that address for people; a page
// opened through a loopback name says so when this computer has no network address at all.
void append_qr_codes(std::string& page, const ListingContext& context) {
    std::string codes;
    const auto add = [&](std::string_view url) {
        if (const auto svg = qr_code_svg(url)) {
            codes += "<figure>";
            codes += *svg;
            codes += "<figcaption class=\"qr-url\">";
            codes += html_escape(readable_url(url));
            codes += "</figcaption></figure>";
        }
    };
    if (context.is_opened_through_loopback) {
        for (const auto& url : context.network_page_urls)
            add(url);
    } else if (!context.page_url.empty()) {
        add(context.page_url);
    }
    if (codes.empty() && !context.is_opened_through_loopback)
        return;
    page += "<details class=\"qr\"><summary>";
    page += qr_glyph;
    page += "<span>QR code</span></summary>\n<div class=\"qr-box\">";
    if (codes.empty()) {
        page += "<p>This computer is on no network that a phone could reach it by.</p>";
    } else {
        page += "<p>Scan to open this folder on a phone on the same network:</p>";
        page += codes;
    }
    page += "</div></details>\n";
}

// "List" and "Grid", the current one marked and not a link. Each link keeps the order; the list
// in the default order is "./", the folder itself.
void append_view_switch(std::string& page, const ListingContext& context) {
    struct Choice {
        ListingView view;
        std::string_view glyph;
        std::string_view text;
    };
    constexpr Choice choices[] = {{ListingView::list, list_glyph, "List"},
                                  {ListingView::grid, grid_glyph, "Grid"}};
    page += "<nav class=\"views\" aria-label=\"View\">";
    for (const auto& choice : choices) {
        if (choice.view == context.view) {
            page += "<span aria-current=\"true\">";
        } else {
            const std::string query = listing_query(context.sort, choice.view);
            page += "<a href=\"";
            page += query.empty() ? std::string("./") : html_escape(query);
            page += "\" rel=\"nofollow\">";
        }
        page += choice.glyph;
        page += "<span class=\"vl\">";
        page += choice.text;
        page += choice.view == context.view ? "</span></span>" : "</span></a>";
    }
    page += "</nav>\n";
}

void append_head_start(std::string& page, std::string_view title, std::string_view nonce,
                       std::string_view page_style, std::string_view view_style = {}) {
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";
    page += title;
    page += "</title>\n<style nonce=\"";
    page += html_escape(nonce);
    page += "\">";
    page += base_style();
    page += page_style;
    page += view_style;
    page += "</style>\n</head>\n<body>\n";
}

void append_two_digits(std::string& page, int value) {
    page += static_cast<char>('0' + value / 10);
    page += static_cast<char>('0' + value % 10);
}

// "2024-03-05"; years outside 0 to 9999 as they are.
void append_date(std::string& page, const CivilTime& time) {
    if (time.year >= 0 && time.year <= 9999) {
        append_two_digits(page, static_cast<int>(time.year / 100));
        append_two_digits(page, static_cast<int>(time.year % 100));
    } else {
        page += std::to_string(time.year);
    }
    page += '-';
    append_two_digits(page, time.month);
    page += '-';
    append_two_digits(page, time.day);
}

// "14:07", or with `with_seconds` "14:07:09".
void append_clock(std::string& page, const CivilTime& time, bool with_seconds) {
    append_two_digits(page, time.hour);
    page += ':';
    append_two_digits(page, time.minute);
    if (with_seconds) {
        page += ':';
        append_two_digits(page, time.second);
    }
}

struct ListingCounts {
    std::size_t folders = 0;
    std::size_t files = 0;
};

// Appends the rows of one page, keeping the offsets of local time it has asked the system for.
class RowWriter {
  public:
    explicit RowWriter(const ListingContext& context)
        : folder_query_(html_escape(listing_query(context.sort, context.view))),
          is_grid_(context.view == ListingView::grid),
          rows_per_chunk_(is_grid_ ? tiles_per_chunk : rows_per_chunk) {}

    // `row_index` counts the rows appended before this one; rows are grouped by it, so that the
    // browser can leave the groups off screen alone.
    void append(std::string& page, const ListingEntry& entry, std::size_t row_index) {
        if (row_index % rows_per_chunk_ == 0)
            page += row_index == 0 ? "<div class=\"chunk\">\n" : "</div>\n<div class=\"chunk\">\n";
        if (is_grid_)
            return append_tile(page, entry);
        // The encoded name is a relative link with no ":", "?", "#" or "/" of its own; a folder's
        // link adds "/" and the chosen order, a file's stays exactly its name.
        page += "<a class=\"";
        page += kind_class(entry_kind(entry.name, entry.is_folder));
        page += "\" href=\"";
        append_percent_encoded(page, entry.name);
        if (entry.is_folder) {
            page += '/';
            page += folder_query_;
        }
        page += "\"><span class=\"n\">";
        append_html_escaped(page, entry.name);
        page += "</span><span class=\"s\">";
        if (entry.is_folder)
            page += "Folder";
        else
            page += human_size(entry.size_bytes);
        page += "</span>";
        append_time(page, entry.modified_unix_s);
        page += "</a>\n";
    }

  private:
    // A tile: the name first, where the filter reads it, though it shows under the square. A
    // picture's preview is as large as the tile before it comes, so that the page never jumps; it
    // names the picture for screen readers in place of the name. Pictures and videos that the
    // browser shows are marked "m" for the viewer.
    void append_tile(std::string& page, const ListingEntry& entry) {
        const EntryKind kind = entry_kind(entry.name, entry.is_folder);
        const bool is_picture = !entry.is_folder && is_picture_name(entry.name);
        page += "<a class=\"";
        page += kind_class(kind);
        if (is_picture || (kind == EntryKind::video && is_video_name(entry.name)))
            page += " m";
        page += "\" href=\"";
        const std::size_t link_start = page.size();
        append_percent_encoded(page, entry.name);
        const std::size_t link_end = page.size();
        if (entry.is_folder) {
            page += '/';
            page += folder_query_;
        }
        page += is_picture ? "\"><span class=\"n\" aria-hidden=\"true\">" : "\"><span class=\"n\">";
        const std::size_t name_start = page.size();
        append_html_escaped(page, entry.name);
        const std::size_t name_end = page.size();
        page += "</span>";
        if (is_picture) {
            page += pictures_ < eager_pictures ? "<img loading=\"eager\"" : "<img loading=\"lazy\"";
            ++pictures_;
            page += " width=\"256\" height=\"256\" src=\"";
            page.append(page, link_start, link_end - link_start);
            page += '?';
            page += preview_query(PreviewSize::thumbnail);
            page += "\" alt=\"";
            page.append(page, name_start, name_end - name_start);
            page += "\">";
        }
        page += "</a>\n";
    }

    // "<time datetime="2024-03-05T13:07:09Z">2024-03-05 14:07</time>": the attribute in UTC, the
    // text in the server's local time, for people.
    void append_time(std::string& page, std::int64_t unix_s) {
        const CivilTime utc = civil_time_of(unix_s);
        const CivilTime local = civil_time_of(unix_s + local_offset_s(unix_s));
        page += "<time datetime=\"";
        append_date(page, utc);
        page += 'T';
        append_clock(page, utc, true);
        page += "Z\">";
        append_date(page, local);
        page += ' ';
        append_clock(page, local, false);
        page += "</time>";
    }

    // The local time's offset from UTC at `unix_s`, asked of the system once per quarter of an
    // hour (offsets change only at such times) and kept in a small table: asking for every entry
    // would cost more than the rest of its row.
    std::int64_t local_offset_s(std::int64_t unix_s) {
        constexpr std::int64_t quarter_s = 900;
        const std::int64_t quarter =
            unix_s >= 0 ? unix_s / quarter_s : -((-unix_s + quarter_s - 1) / quarter_s);
        Offset& kept = offsets_[static_cast<std::uint64_t>(quarter) % std::size(offsets_)];
        if (!kept.is_known || kept.quarter != quarter) {
            const std::int64_t start = quarter * quarter_s;
            const std::tm local = os::local_time(static_cast<std::time_t>(start));
            const std::int64_t offset =
                (days_from_civil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
                 local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) -
                start;
            // A time the system cannot convert is shown in UTC.
            kept = {quarter, offset > -86400 && offset < 86400 ? offset : 0, true};
        }
        return kept.offset_s;
    }

    struct Offset {
        std::int64_t quarter = 0;
        std::int64_t offset_s = 0;
        bool is_known = false;
    };

    const std::string folder_query_;
    const bool is_grid_;
    const std::size_t rows_per_chunk_;
    std::size_t pictures_ = 0; // pictures appended so far
    Offset offsets_[64];
};

// The rest of the page after the last row: the counts and the filter's script.
void append_tail(std::string& page, const ListingContext& context, ListingCounts counts) {
    if (counts.folders + counts.files > 0)
        page += "</div>\n";
    page += "</div>\n<p id=\"nomatch\" class=\"note\" hidden>No names match the filter.</p>\n"
            "<footer id=\"count\" aria-live=\"polite\" data-folders=\"";
    page += std::to_string(counts.folders);
    page += "\" data-files=\"";
    page += std::to_string(counts.files);
    page += "\">";
    if (counts.folders + counts.files == 0) {
        page += "This folder is empty.";
    } else {
        page += grouped_thousands(counts.folders) + (counts.folders == 1 ? " folder, " : " folders, ");
        page += grouped_thousands(counts.files) + (counts.files == 1 ? " file" : " files");
    }
    page += "</footer>\n</main>\n</div>\n";
    const bool is_grid = context.view == ListingView::grid;
    if (is_grid) {
        page += "<dialog id=\"viewer\" class=\"viewer\" aria-labelledby=\"vname\" data-preview=\"";
        page += preview_query(PreviewSize::screen);
        page += "\">\n";
        page += viewer_bar;
        page += "</dialog>\n";
    }
    page += "<script nonce=\"";
    page += html_escape(context.nonce);
    page += "\">";
    page += filter_script;
    page += qr_script;
    if (is_grid)
        page += viewer_script;
    page += "</script>\n</body>\n</html>\n";
}

} // namespace

std::string listing_head(const ListingContext& context) {
    const bool is_grid = context.view == ListingView::grid;
    const std::string query = html_escape(listing_query(context.sort, context.view));
    const std::size_t depth = context.components.size();
    const std::string root_name = root_name_of(context.served_folder_name);
    const std::string title = depth == 0 ? root_name : html_escape(context.components.back());

    std::string page;
    page.reserve(16384);
    append_head_start(page, title, context.nonce, listing_style(), is_grid ? grid_style : std::string_view());
    page += "<div class=\"wrap\">\n<header>\n<h1 class=\"crumbs\">";
    // The root, then every folder down to this one; each but the last a link that keeps the order.
    for (std::size_t level = 0; level <= depth; ++level) {
        const std::string name = level == 0 ? root_name : html_escape(context.components[level - 1]);
        if (level > 0)
            page += "<span class=\"sep\" aria-hidden=\"true\">/</span>";
        if (level == depth) {
            page += "<span aria-current=\"page\">" + name + "</span>";
        } else {
            page += "<a href=\"";
            page += up_levels(depth - level);
            page += query;
            page += "\">";
            page += name;
            page += "</a>";
        }
    }
    page += "</h1>\n<div class=\"tools\">\n";
    // Shown by the script only: without script the box would do nothing.
    page +=
        "<input id=\"filter\" type=\"search\" placeholder=\"Filter by name\" aria-label=\"Filter by name\" "
        "autocomplete=\"off\" spellcheck=\"false\" hidden>\n";
    append_view_switch(page, context);
    // The whole folder as one file; a query, like the sort links, so that mirroring clients can
    // tell it from the entries.
    page += "<a class=\"dl\" href=\"?download=zip\" rel=\"nofollow\">";
    page += download_glyph;
    page += "<span>Download folder (.zip)</span></a>\n";
    append_qr_codes(page, context);
    page += "</div>\n</header>\n<main>\n<nav class=\"cols\" aria-label=\"Sort\"><span "
            "class=\"sort-label\">Sort:</span>";
    for (const auto& heading : headings) {
        const bool is_current = heading.key == context.sort.key;
        // The current column turns its order around; another starts with its own default.
        SortOrder order = default_order_of(heading.key);
        if (is_current)
            order = context.sort.order == SortOrder::ascending ? SortOrder::descending : SortOrder::ascending;
        page += "<a class=\"";
        page += heading.column_class;
        page += "\" href=\"";
        page += html_escape(sort_query({heading.key, order}));
        if (is_grid) {
            page += "&amp;";
            page += grid_view_parameter;
        }
        page += "\" rel=\"nofollow\"";
        if (is_current)
            page += " aria-current=\"true\"";
        page += ">";
        page += heading.text;
        if (is_current)
            page +=
                context.sort.order == SortOrder::ascending ? "\xC2\xA0\xE2\x86\x91" : "\xC2\xA0\xE2\x86\x93";
        page += "</a>";
    }
    page += is_grid ? "</nav>\n<div id=\"rows\" class=\"tiles\">\n"
                    : "</nav>\n<div id=\"rows\" class=\"rows\">\n";
    if (depth > 0) {
        page += "<a class=\"up\" href=\"../" + query + "\"><span class=\"n\">Parent folder</span></a>\n";
    }
    return page;
}

bool write_listing_rows(const ListingContext& context, const FolderListing& listing, const PageWriter& write,
                        std::size_t piece_bytes) {
    RowWriter rows(context);
    std::string piece;
    piece.reserve(piece_bytes + 4096);
    ListingCounts counts;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const ListingEntry entry = listing[i];
        rows.append(piece, entry, i);
        ++(entry.is_folder ? counts.folders : counts.files);
        if (piece.size() >= piece_bytes) {
            if (!write(piece))
                return false;
            piece.clear();
        }
    }
    append_tail(piece, context, counts);
    return write(piece);
}

std::string styled_error_page(int code, std::string_view detail,
                              std::optional<std::string_view> served_folder_name, std::string_view nonce,
                              const std::optional<NearestFolder>& nearest) {
    const StatusText* texts = status_text(code);
    const std::string_view phrase = texts != nullptr ? texts->phrase : "Error";
    const std::string_view text = texts != nullptr && !texts->explanation.empty()
                                      ? texts->explanation
                                      : "The request could not be answered.";
    const std::string code_text = std::to_string(code);

    std::string page;
    append_head_start(page, code_text + " " + std::string(phrase), nonce, error_style);
    page += "<main class=\"wrap err\">\n<p class=\"code\">" + code_text + "</p>\n<h1>" + std::string(phrase) +
            "</h1>\n<p>" + std::string(text) + "</p>\n";
    if (!detail.empty())
        page += "<p class=\"detail\">" + html_escape(detail) + "</p>\n";
    if (nearest && served_folder_name) {
        page += "<a class=\"home\" href=\"";
        page += html_escape(nearest->url_path);
        page += "\">Go to " + html_escape(nearest->name) + "</a>\n";
    }
    if (served_folder_name)
        page += "<a class=\"home\" href=\"/\">Back to " + root_name_of(*served_folder_name) + "</a>\n";
    page += "</main>\n</body>\n</html>\n";
    return page;
}

} // namespace scripts
