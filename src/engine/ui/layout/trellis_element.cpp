// Element declaration: ids and their persistent map, open / configure / close, and the fit sizes
// an element takes from its children when it closes.
#include <string.h>

#include "engine/ui/layout/trellis.h"
#include "lib/scalar.h"

// Builds the element tree of one layout. An element is opened, configured, filled with children
// and closed; the open stack gives the parent, and closed children wait in child_buffer until the
// parent closes and collects them. Configuring turns a declaration into small config records that
// the element reaches through a run of references. Ids are hashes that lead into a map which
// outlives the layout, so an element can be matched with its earlier self. When the element array
// is full, a flag turns the three steps into no-ops for the rest of the layout.
static const char* const MSG_DUPLICATE = "An element with this ID was already previously declared during this layout.";
static const char* const MSG_PARENT_NOT_FOUND =
    "A floating element was declared with a parentId, but no element with that ID was found.";
static const char* const MSG_PERCENT =
    "An element was configured with TRELLIS_SIZING_PERCENT, but the provided percentage value was over 1.0. Trellis "
    "expects a value between 0 and 1, i.e. 20% is 0.2.";
static const char* const MSG_SKEW = "A skew of 90 degrees or more was clamped to 89.9.";

static TrellisContext* ctx() { return trellis_get_current_context(); }

// ---- ids -----------------------------------------------------------------------------------------

u32 trellis_mix_number(u32 h) {
  // The factors are shift-and-add steps: 1025 is 1 + 2^10, 9 is 1 + 2^3 and 32769 is 1 + 2^15, all
  // wrapping at 32 bits. These steps turn 0 into 0, so the final 1 keeps a zero input from giving
  // 0, the value that stands for no id.
  h *= 1025u;
  h ^= h >> 6;
  h *= 9u;
  h ^= h >> 11;
  h *= 32769u;
  return h + 1u;
}

// The name is hashed byte by byte on top of the seed, and the offset enters in the last mixing
// step, so one name can give a series of ids.
TrellisElementId trellis_hash_id(TrellisString name, u32 offset, u32 seed) {
  u32 base = seed;
  for (i32 i = 0; i < name.length; i++) {
    // Plain char is signed on some platforms and unsigned on others; the cast makes the hash the
    // same on both. A byte of 0xE9 adds -23, wrapped to 32 bits.
    base += (u32)(i32)(signed char)name.chars[i];
    base *= 1025u;
    base ^= base >> 6;
  }
  TrellisElementId r;
  r.id = trellis_mix_number(base + offset);
  // Finishes the hash without the offset, so ids made from the same name and seed share a base_id
  // whatever their offsets are.
  u32 b = base * 9u;
  b ^= b >> 11;
  b *= 32769u;
  r.base_id = b + 1u;
  r.offset = offset;
  r.string = name;
  return r;
}

static TrellisHashMapItem g_fallback_item;

// Does not return null: a missing id gives one static item, which trellis_hash_map_found
// recognises by its address. Each call clears that item, so nothing should be stored in it.
TrellisHashMapItem* trellis_hash_map_get(u32 id) {
  TrellisContext* c = ctx();
  memset(&g_fallback_item, 0, sizeof g_fallback_item);
  g_fallback_item.next = -1;
  if (!c || c->hash_buckets.length == 0) return &g_fallback_item;
  i32 i = ((i32*)c->hash_buckets.records)[id % (u32)c->hash_buckets.length];
  while (i != -1) {
    TrellisHashMapItem* item = TRELLIS_GET(c->hash_map, TrellisHashMapItem, i);
    if (item->element_id.id == id) return item;
    i = item->next;
  }
  return &g_fallback_item;
}

bool trellis_hash_map_found(const TrellisHashMapItem* item) { return item != &g_fallback_item; }

// An item left from an earlier layout is taken over in place, so the fields not set here survive
// from layout to layout. The result is null when there is no room; the callers ignore that, and
// the element keeps its id all the same.
static TrellisHashMapItem* hash_map_add(TrellisElementId id, TrellisLayoutElement* element, u32 alias) {
  TrellisContext* c = ctx();
  if (c->hash_buckets.length == 0 || c->hash_map.length >= c->hash_map.capacity - 1) return nullptr;
  i32* head = &((i32*)c->hash_buckets.records)[id.id % (u32)c->hash_buckets.length];
  i32 i = *head;
  i32 last = -1;
  while (i != -1) {
    TrellisHashMapItem* item = TRELLIS_GET(c->hash_map, TrellisHashMapItem, i);
    if (item->element_id.id == id.id) {
      // Items are stamped with generation + 1, so a stamp above the current generation means that
      // the id was already declared in this layout. At generation 7, a stamp of 8 is a duplicate
      // and 7 comes from the layout before. The first element keeps the entry.
      if (item->generation > c->generation) {
        trellis_report_ids(TRELLIS_ERROR_DUPLICATE_ID, MSG_DUPLICATE, id, item->element_id);
        return item;
      }
      item->id_alias = alias;
      item->element_id = id;
      item->generation = c->generation + 1;
      item->layout_element = element;
      return item;
    }
    last = i;
    i = item->next;
  }
  i32 index = c->hash_map.length;
  TrellisHashMapItem* item = TRELLIS_ADD(c->hash_map, TrellisHashMapItem);
  item->element_id = id;
  item->layout_element = element;
  item->next = -1;
  item->generation = c->generation + 1;
  item->id_alias = alias;
  // An empty bucket takes the new item as its head; otherwise the item is linked behind the last
  // one of the chain.
  if (last == -1)
    *head = index;
  else
    TRELLIS_GET(c->hash_map, TrellisHashMapItem, last)->next = index;
  return item;
}

static void set_id_string(i32 index, TrellisString s) {
  TrellisContext* c = ctx();
  // Strings are stored by element index, parallel to the elements array, which is why the check is
  // against the capacity and the length follows.
  if (!trellis_array_range_check(index, c->id_strings.capacity)) return;
  ((TrellisString*)c->id_strings.records)[index] = s;
  if (c->id_strings.length < index + 1) c->id_strings.length = index + 1;
}

// The id follows from the parent's id and the number of children counted so far, so an unchanged
// tree gets the same ids in the next layout. A sibling inserted earlier shifts the ids of the
// anonymous ones after it.
static TrellisElementId anonymous_id(TrellisLayoutElement* parent) {
  TrellisElementId r;
  memset(&r, 0, sizeof r);
  u32 n = parent->child_count;
  r.id = trellis_mix_number(parent->id + n + 48u);
  r.offset = n;
  r.base_id = parent->id;
  return r;
}

// Has to run before the parent counts this element. Afterwards child_count would already be one
// higher, and the next anonymous sibling would get the same id.
void trellis_register_text_id(TrellisLayoutElement* parent, TrellisLayoutElement* element) {
  TrellisElementId id = anonymous_id(parent);
  element->id = id.id;
  hash_map_add(id, element, 0);
  set_id_string(trellis_element_index(element), id.string);
}

// ---- configs -------------------------------------------------------------------------------------

TrellisLayoutElement* trellis_open_layout_element() {
  TrellisContext* c = ctx();
  i32 top = trellis_int_get(&c->open_stack, c->open_stack.length - 1);
  return trellis_element_at(top);
}


// An element knows its configs by a start pointer and a count, so its references must be adjacent.
// All of them have to be attached before another element attaches its own.
TrellisElementConfig trellis_attach_config(void* config, i32 type) {
  TrellisContext* c = ctx();
  TrellisElementConfig ref = {0, nullptr};
  if (c->flags.elements_exceeded) return ref;
  TrellisLayoutElement* open = trellis_open_layout_element();
  // A full reference array drops the config: counting it would point the element past the array.
  if (!trellis_array_add_check(&c->config_refs)) return ref;
  TrellisElementConfig* slot = TRELLIS_ADD(c->config_refs, TrellisElementConfig);
  slot->type = type;
  slot->config = config;
  open->config_count++;
  return *slot;
}

TrellisSharedConfig* trellis_store_shared_config(TrellisSharedConfig config) {
  TrellisContext* c = ctx();
  if (c->flags.elements_exceeded || c->shared_configs.length >= c->shared_configs.capacity) {
    // Neutral factors of 1 keep the element drawable when there is no room; zeroes would scale it
    // to nothing. One record serves every element that overflows and is reset at each use.
    TrellisSharedConfig* f = &c->fallback_shared;
    memset(f, 0, sizeof *f);
    f->opacity = f->second = f->scale_x = f->scale_y = f->m00 = f->m11 = 1;
    return f;
  }
  TrellisSharedConfig* s = TRELLIS_ADD(c->shared_configs, TrellisSharedConfig);
  *s = config;
  return s;
}

static TrellisTextConfig g_fallback_text_config;

TrellisTextConfig* trellis_store_text_config(TrellisTextConfig config) {
  TrellisContext* c = ctx();
  if (c->flags.elements_exceeded || c->text_configs.length >= c->text_configs.capacity) {
    memset(&g_fallback_text_config, 0, sizeof g_fallback_text_config);
    return &g_fallback_text_config;
  }
  TrellisTextConfig* t = TRELLIS_ADD(c->text_configs, TrellisTextConfig);
  *t = config;
  return t;
}

// The first match wins, so a second config of the same type on an element would not be seen.
void* trellis_find_config(TrellisLayoutElement* element, i32 type) {
  for (i32 i = 0; i < element->config_count; i++)
    if (element->configs[i].type == type) return element->configs[i].config;
  return nullptr;
}

template <typename T>
static T* store(TrellisArrayHeader* array, const T& value) {
  T* slot = (T*)trellis_array_add(array, sizeof(T));
  *slot = value;
  return slot;
}

// ---- open / configure / close ----------------------------------------------------------------------

void trellis_element_open() {
  TrellisContext* c = ctx();
  if (!c || c->flags.elements_exceeded) return;
  // The last slot of the array stays unused. Opening, configuring and closing all return early
  // once the flag is set, so the calls remain balanced until the next layout clears it.
  if (c->elements.length >= c->elements.capacity - 1) {
    c->flags.elements_exceeded = 1;
    return;
  }
  i32 index = c->elements.length;
  TrellisLayoutElement* e = TRELLIS_ADD(c->elements, TrellisLayoutElement);
  // The add zeroes the record, and 0 would name the first text entry, so an element without text
  // needs -1.
  e->text_data = -1;
  trellis_int_add(&c->open_stack, index);
  // Notes the innermost clipping element around this one, or 0 for none. A floating element that
  // attaches to this one by id reads the entry later.
  i32 clip = c->open_clip_stack.length ? trellis_int_get(&c->open_clip_stack, c->open_clip_stack.length - 1) : 0;
  trellis_int_set(&c->element_clip_ids, index, clip);
}

// The nearest floating ancestor is enough, because attach_floating has already raised its z to at
// least that of its own ancestors.
static i16 nearest_floating_z(TrellisContext* c) {
  // The stack's bottom two entries are both the root.
  for (i32 s = c->open_stack.length - 2; s >= 1; s--) {
    TrellisLayoutElement* a = trellis_element_at(trellis_int_get(&c->open_stack, s));
    TrellisFloatingConfig* f = (TrellisFloatingConfig*)trellis_find_config(a, TRELLIS_CONFIG_FLOATING);
    if (f) return f->z_index;
  }
  return 0;
}

static void inherited_factors(TrellisContext* c, f32* a, f32* b) {
  *a = 1;
  *b = 1;
  // Leaves out entry 0, which repeats the root, and the top entry, which is the element itself.
  // Ancestors with opacities 0.5 and 0.8 give 0.4.
  for (i32 s = 1; s < c->open_stack.length - 1; s++) {
    TrellisLayoutElement* e = trellis_element_at(trellis_int_get(&c->open_stack, s));
    TrellisSharedConfig* sh = (TrellisSharedConfig*)trellis_find_config(e, TRELLIS_CONFIG_SHARED);
    if (!sh) continue;
    *a *= sh->opacity;
    *b *= sh->second;
  }
}

// Entries are matched by id because they outlive the layout, while the elements are carved anew
// each time. The pointer is therefore refreshed at every declaration.
static void find_or_add_scroll_data(TrellisContext* c, TrellisLayoutElement* e) {
  TrellisScrollData* data = (TrellisScrollData*)c->scroll_data.records;
  for (i32 i = 0; i < c->scroll_data.length; i++) {
    if (data[i].element_id == e->id) {
      data[i].layout_element = e;
      data[i].open_this_frame = 1;
      return;
    }
  }
  // A full array keeps no scroll state for this element this layout.
  if (c->scroll_data.length >= c->scroll_data.capacity) return;
  TrellisScrollData* s = TRELLIS_ADD(c->scroll_data, TrellisScrollData);
  s->layout_element = e;
  s->scroll_origin_x = -1;
  s->scroll_origin_y = -1;
  s->element_id = e->id;
  s->open_this_frame = 1;
}

// Outside borders and insets grow the padding; a fixed axis keeps its inner size.
static void grow_padding(TrellisElementDeclaration* d) {
  // An inside border adds no padding, so it takes no room from the children.
  if (!d->border.inside) {
    d->padding.left += d->border.left;
    d->padding.right += d->border.right;
    d->padding.top += d->border.top;
    d->padding.bottom += d->border.bottom;
  }
  if (d->inset_left || d->inset_right || d->inset_top || d->inset_bottom) {
    d->padding.left += d->inset_left;
    d->padding.right += d->inset_right;
    d->padding.top += d->inset_top;
    d->padding.bottom += d->inset_bottom;
    // A fixed axis grows by its insets, so they do not eat into the content: 100 wide with insets
    // of 5 and 5 becomes 110. The border has no such step, so an outside border takes its room
    // from within the fixed size.
    if (d->width.type == TRELLIS_SIZING_FIXED) {
      d->width.min += (f32)(d->inset_left + d->inset_right);
      d->width.max += (f32)(d->inset_left + d->inset_right);
    }
    if (d->height.type == TRELLIS_SIZING_FIXED) {
      d->height.min += (f32)(d->inset_top + d->inset_bottom);
      d->height.max += (f32)(d->inset_top + d->inset_bottom);
    }
  }
}

// The layout config, the clip path and mask that count, and the percentage check.
static void store_layout(TrellisContext* c, TrellisLayoutElement* e, const TrellisElementDeclaration& d) {
  // The layout config.
  TrellisLayoutConfig lc;
  lc.width = d.width;
  lc.height = d.height;
  lc.padding = d.padding;
  lc.child_gap = d.child_gap;
  lc.align_x = d.align_x;
  lc.align_y = d.align_y;
  lc.direction = d.direction;
  lc.inset_left = d.inset_left;
  lc.inset_right = d.inset_right;
  lc.inset_top = d.inset_top;
  lc.inset_bottom = d.inset_bottom;
  e->layout_config = store(&c->layout_configs, lc);
  // A clip path counts only when it has a shape.
  const UIClipShape* cp = d.clip_path;
  e->clip_path = (cp && (cp->point_count >= 3 || cp->radii[0] > 0 || cp->radii[1] > 0 || cp->radii[2] > 0 ||
                         cp->radii[3] > 0))
                     ? cp
                     : nullptr;
  // A mask without stops is stored as null, so a mask pointer on the element means that there is
  // at least one stop.
  e->mask = (d.mask && d.mask->stop_count > 0) ? d.mask : nullptr;
  // Percentages above 1 are reported.
  if ((d.width.type == TRELLIS_SIZING_PERCENT && d.width.min > 1) ||
      (d.height.type == TRELLIS_SIZING_PERCENT && d.height.min > 1))
    trellis_report(TRELLIS_ERROR_PERCENTAGE_OVER_1, MSG_PERCENT);
}

// Opacity, the second factor and the transform, as the shared config carries them.
static TrellisSharedConfig shared_config_of(const TrellisElementDeclaration& d) {
  f32 a = d.opacity_present ? d.opacity : 1.0f;
  f32 b = d.second_present ? d.second : 1.0f;
  TrellisSharedConfig shared;
  memset(&shared, 0, sizeof shared);
  shared.opacity = a;
  shared.second = b;
  if (d.transform.present) {
    // Once a transform is present, its scales are taken as they are; a scale left at 0 stays 0,
    // unlike the matrix below.
    shared.scale_x = d.transform.scale_x;
    shared.scale_y = d.transform.scale_y;
    shared.translate_x = d.transform.translate_x;
    shared.translate_y = d.transform.translate_y;
    // A matrix of all zeroes counts as not given and becomes the identity. Taken literally, it
    // would map every point of the element to one place.
    bool identity = d.transform.m00 == 0 && d.transform.m10 == 0 && d.transform.m01 == 0 && d.transform.m11 == 0;
    shared.m00 = identity ? 1 : d.transform.m00;
    shared.m10 = identity ? 0 : d.transform.m10;
    shared.m01 = identity ? 0 : d.transform.m01;
    shared.m11 = identity ? 1 : d.transform.m11;
    shared.perspective_x = d.transform.perspective_x;
    shared.perspective_y = d.transform.perspective_y;
    shared.origin_x = d.transform.origin_x;
    shared.origin_y = d.transform.origin_y;
    if (d.skew_clamped) {
      TrellisElementId none;
      memset(&none, 0, sizeof none);
      trellis_report_ids(TRELLIS_ERROR_SKEW_CLAMPED, MSG_SKEW, d.id, none);
    }
  } else {
    shared.scale_x = shared.scale_y = 1;
    shared.m00 = shared.m11 = 1;
  }
  return shared;
}

// One shared config carries colour, radii, user data and the factors; none when nothing needs it.
static void attach_shared(const TrellisElementDeclaration& d, TrellisSharedConfig shared) {
  // Holds the record once the first need has created it. The later blocks write into that same
  // record, which keeps the element at one shared config.
  TrellisSharedConfig* made = nullptr;
  if (d.background.a > 0) {
    shared.background = d.background;
    made = trellis_store_shared_config(shared);
    trellis_attach_config(made, TRELLIS_CONFIG_SHARED);
  }
  bool radii = d.radii.top_left != 0 || d.radii.top_right != 0 || d.radii.bottom_left != 0 || d.radii.bottom_right != 0;
  if (radii) {
    if (!made) {
      made = trellis_store_shared_config(shared);
      trellis_attach_config(made, TRELLIS_CONFIG_SHARED);
    }
    made->radii = d.radii;
    made->corner_bits = d.corner_bits;
    made->corner_amount = d.corner_amount;
  }
  if (d.user_data) {
    if (!made) {
      made = trellis_store_shared_config(shared);
      trellis_attach_config(made, TRELLIS_CONFIG_SHARED);
    }
    made->user_data = d.user_data;
  }
  // The factors and the transform are already part of shared, so they need a record of their own
  // only when no block above has made one.
  if ((d.opacity_present || d.second_present || d.transform.present) && !made) {
    made = trellis_store_shared_config(shared);
    trellis_attach_config(made, TRELLIS_CONFIG_SHARED);
  }
}

// The floating config and its tree root; the id the element takes (a floating element without
// one gets a generated id).
static TrellisElementId attach_floating(TrellisContext* c, i32 index, TrellisLayoutElement* parent,
                                        const TrellisElementDeclaration& d) {
  TrellisElementId id = d.id;
  if (d.floating.attach_mode == TRELLIS_ATTACH_NONE || !parent) return id;
  TrellisFloatingConfig f;
  memset(&f, 0, sizeof f);
  f.offset_x = d.floating.offset_x;
  f.offset_y = d.floating.offset_y;
  f.expand_width = d.floating.expand_width;
  f.expand_height = d.floating.expand_height;
  f.reserved = d.floating.reserved;
  f.attach_element = d.floating.attach_element;
  f.attach_parent = d.floating.attach_parent;
  f.pointer_capture_mode = d.floating.pointer_capture_mode;
  f.attach_mode = d.floating.attach_mode;
  f.clip_mode = d.floating.clip_mode;
  f.viewport_fit = d.floating.viewport_fit;
  i16 ancestor_z = nearest_floating_z(c);
  // A floating element does not sort below the floating one it is nested in: its own 2 inside an
  // ancestor at 5 becomes 5.
  f.z_index = d.floating.z_index > ancestor_z ? d.floating.z_index : ancestor_z;
  u32 clip_id = 0;
  u32 parent_id = d.floating.parent_id;
  if (d.floating.attach_mode == TRELLIS_ATTACH_PARENT) {
    parent_id = parent->id;
    // The top of the stack is still the clip around this element, because its own clip is pushed
    // later, in attach_clip_and_border.
    clip_id = c->open_clip_stack.length ? (u32)trellis_int_get(&c->open_clip_stack, c->open_clip_stack.length - 1) : 0;
  } else if (d.floating.attach_mode == TRELLIS_ATTACH_ELEMENT_WITH_ID) {
    TrellisHashMapItem* item = trellis_hash_map_get(parent_id);
    if (!trellis_hash_map_found(item)) {
      trellis_report(TRELLIS_ERROR_FLOATING_CONTAINER_PARENT_NOT_FOUND, MSG_PARENT_NOT_FOUND);
    } else if (item->generation == c->generation + 1 && item->layout_element) {
      // Reached only when the target was declared in this layout, since an older item's element
      // pointer refers to a layout that is gone. For such an item clip_id stays 0 and nothing is
      // reported.
      clip_id = (u32)trellis_int_get(&c->element_clip_ids, trellis_element_index(item->layout_element));
    }
  } else if (d.floating.attach_mode == TRELLIS_ATTACH_ROOT) {
    parent_id = trellis_hash_id(trellis_string("Trellis__RootContainer"), 0, 0).id;
  }
  if (id.id == 0)
    id = trellis_hash_id(trellis_string("Trellis__FloatingContainer"), (u32)c->tree_roots.length, 0);
  if (f.clip_mode == 0) clip_id = 0;
  trellis_int_set(&c->element_clip_ids, index, (i32)clip_id);
  // The id is pushed even when it is 0, which keeps clips outside the floating element from
  // applying to its descendants. Closing the element pops it.
  trellis_int_add(&c->open_clip_stack, (i32)clip_id);
  f.parent_id = parent_id;
  TrellisTreeRoot* root = TRELLIS_ADD(c->tree_roots, TrellisTreeRoot);
  root->layout_element_index = index;
  root->parent_id = parent_id;
  root->clip_element_id = clip_id;
  root->z_index = f.z_index;
  // A floating element becomes a tree root of its own, so the factors of the ancestors it was
  // declared in are gathered here.
  inherited_factors(c, &root->inherited_opacity, &root->inherited_second);
  trellis_attach_config(store(&c->floating_configs, f), TRELLIS_CONFIG_FLOATING);
  return id;
}

// The declared id, else an anonymous one from the parent for an element that has none yet.
static void assign_id(TrellisLayoutElement* e, i32 index, TrellisLayoutElement* parent, TrellisElementId id) {
  if (id.id != 0) {
    u32 previous = e->id;
    e->id = id.id;
    hash_map_add(id, e, previous);
    set_id_string(index, id.string);
  } else if (e->id == 0 && parent) {
    TrellisElementId anon = anonymous_id(parent);
    e->id = anon.id;
    hash_map_add(anon, e, 0);
    set_id_string(index, anon.string);
  }
}

// Clipping (with its scroll data) and the border config.
static void attach_clip_and_border(TrellisContext* c, TrellisLayoutElement* e, const TrellisElementDeclaration& d) {
  if (d.clip.horizontal || d.clip.vertical) {
    trellis_attach_config(store(&c->clip_configs, d.clip), TRELLIS_CONFIG_CLIP);
    // Uses the element's id, so assign_id must have run. Until the close, elements opened inside
    // see this id as their innermost clip.
    trellis_int_add(&c->open_clip_stack, (i32)e->id);
    find_or_add_scroll_data(c, e);
  }
  // border
  if (d.border_forced || d.border.left != 0 || d.border.right != 0 || d.border.top != 0 || d.border.bottom != 0 ||
      d.border.between_children != 0) {
    TrellisBorderConfig bc;
    bc.color = d.border.color;
    bc.left = d.border.left;
    bc.right = d.border.right;
    bc.top = d.border.top;
    bc.bottom = d.border.bottom;
    bc.between_children = d.border.between_children;
    bc.inside = d.border.inside;
    bc.forced = d.border_forced;
    trellis_attach_config(store(&c->border_configs, bc), TRELLIS_CONFIG_BORDER);
  }
}

void trellis_element_configure(TrellisElementDeclaration d) {
  TrellisContext* c = ctx();
  if (!c || c->flags.elements_exceeded) return;
  i32 index = trellis_int_get(&c->open_stack, c->open_stack.length - 1);
  TrellisLayoutElement* e = trellis_element_at(index);
  bool has_parent = c->open_stack.length > 1;
  TrellisLayoutElement* parent =
      has_parent ? trellis_element_at(trellis_int_get(&c->open_stack, c->open_stack.length - 2)) : nullptr;

  // The declaration was passed by value, so the grown padding stays in this call. It has to happen
  // before store_layout copies the padding.
  grow_padding(&d);
  store_layout(c, e, d);
  // The element's configs start at the end of the shared reference array.
  e->configs = (TrellisElementConfig*)c->config_refs.records + c->config_refs.length;
  e->config_count = 0;
  attach_shared(d, shared_config_of(d));
  if (d.image_data) trellis_attach_config(store(&c->image_configs, d.image_data), TRELLIS_CONFIG_IMAGE);
  if (d.aspect_ratio > 0) {
    trellis_attach_config(store(&c->aspect_configs, d.aspect_ratio), TRELLIS_CONFIG_ASPECT);
    trellis_int_add(&c->aspect_elements, index);
  }
  // Comes before assign_id because it may generate the id, and before the clip because closing
  // stops its config loop at the clip: a floating config stored behind it would miss its pop.
  TrellisElementId id = attach_floating(c, index, parent, d);
  if (d.custom_data) trellis_attach_config(store(&c->custom_configs, d.custom_data), TRELLIS_CONFIG_CUSTOM);
  assign_id(e, index, parent, id);
  attach_clip_and_border(c, e, d);
  e->pointer_mode = d.pointer_mode;
}

// The ratio is width over height and fills in one missing side: a ratio of 2 and a height of 50
// give a width of 100. With both sides set, or both 0, nothing changes.
static void update_aspect_ratio(TrellisLayoutElement* e) {
  f32* ratio = (f32*)trellis_find_config(e, TRELLIS_CONFIG_ASPECT);
  if (!ratio || *ratio == 0) return;
  if (e->dimensions.width == 0 && e->dimensions.height != 0)
    e->dimensions.width = e->dimensions.height * *ratio;
  else if (e->dimensions.width != 0 && e->dimensions.height == 0)
    e->dimensions.height = e->dimensions.width / *ratio;
}

void trellis_update_aspect_ratio(TrellisLayoutElement* e) { update_aspect_ratio(e); }

static void clamp_axis(TrellisSizingAxis* s, f32* size, f32* min_size) {
  // Children close before their parent, so the size that a percentage refers to is not known yet
  // and the axis counts as 0 for now.
  if (s->type == TRELLIS_SIZING_PERCENT) {
    *size = 0;
    return;
  }
  // A maximum that was not given means no limit. It is written back to the layout config, so later
  // readers find the large number there and not 0.
  if (s->max <= 0) s->max = TRELLIS_MAX_FLOAT;
  // The minimum is applied first, so the maximum wins when they conflict: a minimum of 120 with a
  // maximum of 100 gives 100.
  f32 v = *size > s->min ? *size : s->min;
  *size = v < s->max ? v : s->max;
  f32 m = *min_size > s->min ? *min_size : s->min;
  *min_size = m < s->max ? m : s->max;
}

void trellis_element_close() {
  TrellisContext* c = ctx();
  if (!c || c->flags.elements_exceeded || c->open_stack.length <= 0) return;
  i32 index = trellis_int_get(&c->open_stack, c->open_stack.length - 1);
  TrellisLayoutElement* e = trellis_element_at(index);
  TrellisLayoutConfig* lc = e->layout_config;
  if (!lc) return;

  // What the element's configs make of it.
  bool clip_x = false, clip_y = false, floating = false;
  for (i32 i = 0; i < e->config_count; i++) {
    i32 type = e->configs[i].type;
    if (type == TRELLIS_CONFIG_CLIP) {
      TrellisClipConfig* cc = (TrellisClipConfig*)e->configs[i].config;
      // Undoes the push made while configuring. An element that both floats and clips pushed two
      // entries and pops two, as its floating config comes first in the loop.
      if (c->open_clip_stack.length) c->open_clip_stack.length--;
      clip_x = cc->horizontal;
      clip_y = cc->vertical;
      break;
    }
    if (type == TRELLIS_CONFIG_FLOATING) {
      floating = true;
      if (c->open_clip_stack.length) c->open_clip_stack.length--;
    }
  }
  if (!floating) floating = trellis_find_config(e, TRELLIS_CONFIG_FLOATING) != nullptr;

  // 2, 3.
  f32 lr = lc->padding.left + lc->padding.right;
  f32 tb = lc->padding.top + lc->padding.bottom;
  i32 count = e->child_count;
  e->children_start = c->child_indices.length;
  // Deeper descendants have already been taken out of the buffer, so its last entries are this
  // element's children. With [3, 5, 6] and two children, first is 1: 5 and 6 move to
  // child_indices, the buffer shrinks to [3], and this element's index is then added behind it.
  i32 first = c->child_buffer.length - count;
  TrellisDimensions* d = &e->dimensions;
  TrellisDimensions* m = &e->min_dimensions;
  // Gaps lie between children, so three children with a gap of 8 need 16. The guard keeps an empty
  // element from getting a negative gap.
  f32 gap = (f32)lc->child_gap * (f32)(count - 1 > 0 ? count - 1 : 0);
  if (lc->direction == TRELLIS_LEFT_TO_RIGHT || lc->direction == TRELLIS_WRAP_LEFT_TO_RIGHT) {
    d->width = lr;
    m->width = lr;
    for (i32 i = 0; i < count; i++) {
      i32 ci = trellis_int_get(&c->child_buffer, first + i);
      TrellisLayoutElement* ch = trellis_element_at(ci);
      d->width += ch->dimensions.width;
      d->height = maxf(d->height, ch->dimensions.height + tb);
      // A clipped axis leaves the children out of the minimum, so the element can become smaller
      // than its content. When wrapping, the widest child sets the minimum, since the others can
      // move to further lines.
      if (!clip_x) {
        if (lc->direction == TRELLIS_LEFT_TO_RIGHT)
          m->width += ch->min_dimensions.width;
        else
          m->width = maxf(m->width, ch->min_dimensions.width + lr);
      }
      if (!clip_y) m->height = maxf(m->height, ch->min_dimensions.height + tb);
      trellis_int_add(&c->child_indices, ci);
    }
    d->width += gap;
    if (lc->direction == TRELLIS_LEFT_TO_RIGHT) m->width += gap;
  } else if (lc->direction == TRELLIS_TOP_TO_BOTTOM) {
    d->height = tb;
    m->height = tb;
    for (i32 i = 0; i < count; i++) {
      i32 ci = trellis_int_get(&c->child_buffer, first + i);
      TrellisLayoutElement* ch = trellis_element_at(ci);
      d->height += ch->dimensions.height;
      d->width = maxf(d->width, ch->dimensions.width + lr);
      if (!clip_y) m->height += ch->min_dimensions.height;
      if (!clip_x) m->width = maxf(m->width, ch->min_dimensions.width + lr);
      trellis_int_add(&c->child_indices, ci);
    }
    d->height += gap;
    m->height += gap;
  } else {
    // In the remaining directions the children share the same space, so the largest one decides
    // both axes and no gap is added.
    d->width = lr;
    d->height = tb;
    m->width = lr;
    m->height = tb;
    for (i32 i = 0; i < count; i++) {
      i32 ci = trellis_int_get(&c->child_buffer, first + i);
      TrellisLayoutElement* ch = trellis_element_at(ci);
      d->width = maxf(d->width, ch->dimensions.width + lr);
      d->height = maxf(d->height, ch->dimensions.height + tb);
      if (!clip_x) m->width = maxf(m->width, ch->min_dimensions.width + lr);
      if (!clip_y) m->height = maxf(m->height, ch->min_dimensions.height + tb);
      trellis_int_add(&c->child_indices, ci);
    }
  }
  c->child_buffer.length = first > 0 ? first : 0;

  // 4, 5.
  clamp_axis(&lc->width, &d->width, &m->width);
  clamp_axis(&lc->height, &d->height, &m->height);
  // Runs after the clamping, so the missing side is derived from the clamped one.
  update_aspect_ratio(e);

  // Close it: pop the open stack and count it with its parent.
  c->open_stack.length--;
  // A floating element stays out of its parent's child list and fit size and is reached through
  // tree_roots. The length test keeps the root, which is on the stack twice, from becoming its own
  // child.
  if (!floating && c->open_stack.length > 1) {
    TrellisLayoutElement* parent = trellis_element_at(trellis_int_get(&c->open_stack, c->open_stack.length - 1));
    parent->child_count++;
    trellis_int_add(&c->child_buffer, index);
  }
}
