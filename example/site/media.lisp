;;;; A video.  Browsers fetch audio and video in byte ranges, which mivo
;;;; answers, so the clip can be played from any moment.

(tvar (site-root ""
       page-title "Media"
       page-body
       (list (h1 "Media")
             (p "Browsers ask for audio and video in byte ranges; mivo answers them, so you can "
                "seek anywhere in the clip. A link can start it at a moment: "
                (a :href "media.html?at=4" (code "media.html?at=4")) ".")
             (video :id "clip" :src "clip.webm" :controls "controls" :muted "muted"
                    :width 320 :height 180 "")
             (p "Position: " (output :id "position" "0.00") " s, "
                (output :id "state" "paused"))
             (script "
const clip = document.getElementById('clip');
const show = () => {
  document.getElementById('position').textContent = clip.currentTime.toFixed(2);
  document.getElementById('state').textContent = clip.ended ? 'ended' : clip.paused ? 'paused' : 'playing';
};
for (const event of ['timeupdate', 'seeked', 'play', 'pause', 'ended']) clip.addEventListener(event, show);
const at = Number(new URLSearchParams(location.search).get('at'));
const start = () => { clip.currentTime = at; clip.play(); };
if (at > 0) {
  if (clip.readyState >= 1) start(); else clip.addEventListener('loadedmetadata', start, {once: true});
}
")))
  (echo (inc "parts/layout.lisp")))
